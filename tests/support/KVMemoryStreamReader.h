// A received byte stream served from memory, in the pieces a socket might hand them over: a read
// takes what it needs from as many pieces as it spans, and the stream ends after the last piece.
// Header-only, so the fuzz targets use it without the test library. The pieces are not copied.
#pragma once

#include "core/net/KVNetStreamReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class KVMemoryStreamReader : public KVNetStreamReader {
public:
    void PieceAdd(const uint8_t* bytes, size_t n) {
        if (n != 0)
            m_Pieces.push_back({bytes, n});
    }

    bool ReceiveTcpStream(void* buffer, uint32_t n) override {
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < n) {
            if (m_Index == m_Pieces.size())
                return false;
            const Piece& piece = m_Pieces[m_Index];
            const size_t take = std::min<size_t>(n - done, piece.Size - m_Offset);
            std::memcpy(out + done, piece.Bytes + m_Offset, take);
            done += take;
            m_Offset += take;
            if (m_Offset == piece.Size) {
                ++m_Index;
                m_Offset = 0;
            }
        }
        return true;
    }

    // Bytes not yet read.
    size_t Remaining() const {
        size_t n = 0;
        for (size_t i = m_Index; i < m_Pieces.size(); ++i)
            n += m_Pieces[i].Size;
        return n - m_Offset;
    }

private:
    struct Piece {
        const uint8_t* Bytes;
        size_t Size;
    };
    std::vector<Piece> m_Pieces;
    size_t m_Index = 0;
    size_t m_Offset = 0;
};
