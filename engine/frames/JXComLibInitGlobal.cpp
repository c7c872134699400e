/*
 * Constructor and destructor both run the H.264 probe, which asks libavcodec for a decoder by
 * codec id and logs ENOENT's number when there is none.
 */
#include "engine/frames/JXComLibInitGlobal.h"

#include "core/log/KVLog.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
}

JXComLibInitGlobal::JXComLibInitGlobal() {
    MediaFoundationIsInstalled();
}

JXComLibInitGlobal::~JXComLibInitGlobal() {
    MediaFoundationIsInstalled();
}

bool JXComLibInitGlobal::MediaFoundationIsInstalled() {
    if (avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr)
        return true;
    // The decoder is missing as a file would be.
    KVLog(KV_LOG_ERROR, "JXComLibInitGlobal::MediaFoundationIsInstalled failed! LoadLibraryEx %d\n", ENOENT);
    return false;
}
