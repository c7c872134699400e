/*
 * Wraps one TurboJPEG decompress handle, which the constructor creates and the destructor
 * destroys; Decode, HeaderRead and both YuvRgbConvert overloads refuse to run without it. Decode
 * reads the header for the size, checks that size against the caller's pitch and buffer length
 * through OutputSpanGet, and only then decompresses. The I420 path first derives the plane offsets
 * and strides from the buffer length with I420LayoutGet. It then hands the three planes to the
 * plane-based YuvRgbConvert, which makes the same output checks before calling tjDecodeYUVPlanes.
 */
#include "engine/frames/KVDecLibJpeg.h"

#include "core/log/KVLog.h"

#include <turbojpeg.h>

#include <climits>

namespace {

// Rounds up to a multiple of 16: 1080 gives 1088, and 1920 stays 1920. The caller keeps the value
// at most INT_MAX - 16, so the sum cannot wrap.
uint32_t RoundUp16(uint32_t value) {
    return value % 16 == 0 ? value : value + (16 - value % 16);
}

// TurboJPEG takes int sizes and an unsigned long length; larger values are refused before the call.
bool FitsInt(uint64_t value) {
    return value <= static_cast<uint64_t>(INT_MAX);
}

} // namespace

KVDecLibJpeg::KVDecLibJpeg() {
    // A failed init leaves m_hInstance null. The object still constructs, and each decode call
    // then fails with a log.
    m_hInstance = tjInitDecompress();
    if (m_hInstance == nullptr)
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::KVDecLibJpeg failed! tj3Init %s\n", tjGetErrorStr2(nullptr));
}

KVDecLibJpeg::~KVDecLibJpeg() {
    if (m_hInstance != nullptr)
        tjDestroy(m_hInstance);
    m_hInstance = nullptr;
}

uint64_t KVDecLibJpeg::OutputSpanGet(uint32_t width, uint32_t height, uint64_t pitch) {
    // For width 100, height 3 and pitch 512, the span is 2 x 512 + 400 = 1424 bytes rather than
    // 1536. A buffer that ends right after the last row's pixels therefore passes.
    const uint64_t row = uint64_t{width} * 4;
    if (width == 0 || height == 0 || pitch < row)
        return 0;
    return (uint64_t{height} - 1) * pitch + row;
}

bool KVDecLibJpeg::HeaderRead(const uint8_t* jpeg, uint64_t length, uint32_t* width, uint32_t* height) {
    if (m_hInstance == nullptr) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::Decode failed! NULL == m_hInstance\n");
        return false;
    }
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    // A length above INT_MAX is refused before the call. A header that yields a non-positive size
    // is treated as a parse failure, so width and height are written only on success.
    if (!FitsInt(length) ||
        tjDecompressHeader3(m_hInstance, jpeg, static_cast<unsigned long>(length), &w, &h, &subsamp,
                            &colorspace) != 0 ||
        w <= 0 || h <= 0) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::Decode failed! tj3DecompressHeader %s\n",
              tjGetErrorStr2(m_hInstance));
        return false;
    }
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

bool KVDecLibJpeg::Decode(const uint8_t* jpeg, uint64_t length, uint8_t* output, uint64_t outputLength,
                          uint32_t pitch) {
    uint32_t w = 0, h = 0;
    if (!HeaderRead(jpeg, length, &w, &h))
        return false;
    const uint64_t span = OutputSpanGet(w, h, pitch);
    // pitch is checked against INT_MAX because it is passed as int. w and h came from positive int
    // values in the header, so they need no such check.
    if (span == 0 || span > outputLength || !FitsInt(pitch)) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::Decode failed! Picture %ux%u does not fit pitch %u length %llu\n",
              w, h, pitch, static_cast<unsigned long long>(outputLength));
        return false;
    }
    // The header's own size: a different one would make the library scale the picture. A progressive
    // picture of more than 500 scans is refused: each scan costs a pass over the picture.
    if (tjDecompress2(m_hInstance, jpeg, static_cast<unsigned long>(length), output, static_cast<int>(w),
                      static_cast<int>(pitch), static_cast<int>(h), TJPF_BGRA, TJFLAG_LIMITSCANS) != 0) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::Decode failed! tj3Decompress8 %s\n", tjGetErrorStr2(m_hInstance));
        return false;
    }
    return true;
}

bool KVDecLibJpeg::I420LayoutGet(uint32_t width, uint32_t height, uint64_t length, KVI420Layout* layout) {
    // The INT_MAX - 16 bound keeps RoundUp16 and the later int casts of the strides in range.
    if (width == 0 || height == 0 || width > INT_MAX - 16 || height > INT_MAX - 16)
        return false;
    KVI420Layout l;
    l.LumaStride = RoundUp16(width);
    // Chroma rows are padded only when luma rows are.
    l.ChromaStride = l.LumaStride == width ? width / 2 : RoundUp16(width / 2);
    l.LumaRows = RoundUp16(height);
    l.UOffset = uint64_t{l.LumaRows} * l.LumaStride;
    if (length < l.UOffset)
        return false;
    // The V plane starts halfway through the bytes after the luma plane. For 1920x1080 with length
    // 3133440, UOffset is 1088 x 1920 = 2088960 and VOffset is 2088960 + 522240 = 2611200.
    l.VOffset = l.UOffset + (length - l.UOffset) / 2;
    // What the conversion reads of each chroma plane: (height + 1) / 2 rows of (width + 1) / 2 bytes.
    const uint64_t chromaWidth = (uint64_t{width} + 1) / 2;
    const uint64_t chromaRows = (uint64_t{height} + 1) / 2;
    const uint64_t chromaSpan = (chromaRows - 1) * l.ChromaStride + chromaWidth;
    // Each chroma plane must fit before the next region begins. Width 1921 fails: its chroma
    // stride is RoundUp16(960) = 960, but each chroma row needs 961 bytes.
    if (l.ChromaStride < chromaWidth || l.UOffset + chromaSpan > l.VOffset || l.VOffset + chromaSpan > length)
        return false;
    *layout = l;
    return true;
}

bool KVDecLibJpeg::YuvRgbConvert(const uint8_t* buffer, uint64_t length, uint8_t* output,
                                 uint64_t outputLength, uint32_t width, uint32_t height, uint32_t pitch) {
    if (m_hInstance == nullptr) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::YuvRgbConvert failed! NULL == m_hInstance\n");
        return false;
    }
    KVI420Layout l;
    if (!I420LayoutGet(width, height, length, &l)) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::YuvRgbConvert failed! I420 %ux%u does not fit length %llu\n",
              width, height, static_cast<unsigned long long>(length));
        return false;
    }
    // The offsets are relative to buffer, and the layout check above keeps every plane read below
    // length.
    const uint8_t* const planes[3] = {buffer, buffer + l.UOffset, buffer + l.VOffset};
    const int strides[3] = {static_cast<int>(l.LumaStride), static_cast<int>(l.ChromaStride),
                            static_cast<int>(l.ChromaStride)};
    return YuvRgbConvert(planes, strides, output, outputLength, width, height, pitch);
}

bool KVDecLibJpeg::YuvRgbConvert(const uint8_t* const planes[3], const int strides[3], uint8_t* output,
                                 uint64_t outputLength, uint32_t width, uint32_t height, uint32_t pitch) {
    if (m_hInstance == nullptr) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::YuvRgbConvert failed! NULL == m_hInstance\n");
        return false;
    }
    const uint64_t span = OutputSpanGet(width, height, pitch);
    // This overload checks only the output side. The planes and strides are used as given, and
    // width and height are checked because they are passed as int.
    if (span == 0 || span > outputLength || !FitsInt(pitch) || !FitsInt(width) || !FitsInt(height)) {
        KVLog(KV_LOG_ERROR,
              "KVDecLibJpeg::YuvRgbConvert failed! Picture %ux%u does not fit pitch %u length %llu\n", width,
              height, pitch, static_cast<unsigned long long>(outputLength));
        return false;
    }
    const unsigned char* src[3] = {planes[0], planes[1], planes[2]};
    if (tjDecodeYUVPlanes(m_hInstance, src, strides, TJSAMP_420, output, static_cast<int>(width),
                          static_cast<int>(pitch), static_cast<int>(height), TJPF_BGRX, 0) != 0) {
        KVLog(KV_LOG_ERROR, "KVDecLibJpeg::YuvRgbConvert failed! tj3DecodeYUVPlanes8 %s\n",
              tjGetErrorStr2(m_hInstance));
        return false;
    }
    return true;
}
