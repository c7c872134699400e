// The decoder task with H.264 fragments (see KVDecoderFuzz.h).
#include "fuzz/KVDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KVDecoderFuzzOne(data, size, KV_COMPRESSION_H264);
    return 0;
}
