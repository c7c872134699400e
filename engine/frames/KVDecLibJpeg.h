// One TurboJPEG decompressor of libjpeg-turbo (its TurboJPEG 2 calls): JPEG into B G R A pixels, and
// I420 pictures into B G R X pixels.
#pragma once

#include <cstdint>

// Where the planes of an I420 picture lie in one buffer, by the buffer layout of the decoder transform.
struct KVI420Layout {
    uint32_t LumaStride = 0;
    uint32_t ChromaStride = 0;
    uint32_t LumaRows = 0;
    uint64_t UOffset = 0;
    uint64_t VOffset = 0;
};

class KVDecLibJpeg {
public:
    KVDecLibJpeg();
    ~KVDecLibJpeg();
    KVDecLibJpeg(const KVDecLibJpeg&) = delete;
    KVDecLibJpeg& operator=(const KVDecLibJpeg&) = delete;

    // The picture size in the JPEG's header; false (logged) when the header cannot be read.
    bool HeaderRead(const uint8_t* jpeg, uint64_t length, uint32_t* width, uint32_t* height);
    // Decodes into B G R A rows of pitch bytes. A picture that does not fit the output (width x 4 above
    // the pitch, or its rows beyond outputLength) fails without decoding.
    bool Decode(const uint8_t* jpeg, uint64_t length, uint8_t* output, uint64_t outputLength, uint32_t pitch);

    // The layout rule for a buffer of length bytes; false when the planes would not fit in it.
    static bool I420LayoutGet(uint32_t width, uint32_t height, uint64_t length, KVI420Layout* layout);
    // Converts an I420 picture laid out by that rule into B G R X rows of pitch bytes.
    bool YuvRgbConvert(const uint8_t* buffer, uint64_t length, uint8_t* output, uint64_t outputLength,
                       uint32_t width, uint32_t height, uint32_t pitch);
    // The same from three planes with their own strides (a decoder's frame as it is, no repacking).
    bool YuvRgbConvert(const uint8_t* const planes[3], const int strides[3], uint8_t* output,
                       uint64_t outputLength, uint32_t width, uint32_t height, uint32_t pitch);

    // Bytes that rows of width pixels at pitch take, the last row without its padding; 0 for an empty
    // picture or a pitch below width x 4.
    static uint64_t OutputSpanGet(uint32_t width, uint32_t height, uint64_t pitch);

private:
    void* m_hInstance = nullptr;
};
