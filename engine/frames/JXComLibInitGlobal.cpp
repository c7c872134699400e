#include "engine/frames/JXComLibInitGlobal.h"

#include "core/log/KVLog.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

void ProbeLog() {
    // The decoder is missing as a file would be.
    KVLog(KV_LOG_ERROR, "JXComLibInitGlobal::MediaFoundationIsInstalled failed! LoadLibraryEx %d\n", ENOENT);
}

} // namespace

JXComLibInitGlobal::JXComLibInitGlobal() {
    if (!MediaFoundationIsInstalled())
        ProbeLog();
}

JXComLibInitGlobal::~JXComLibInitGlobal() {
    if (!MediaFoundationIsInstalled())
        ProbeLog();
}

bool JXComLibInitGlobal::MediaFoundationIsInstalled() {
    return avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr;
}
