// Logging: one line per call to stderr; only masks with bit 0 set print.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    KV_LOG_ERROR = 0x1,
    KV_LOG_FSTM = 0x2,
    KV_LOG_FRAME_PROCESSOR = 0x4,
    KV_LOG_DECODER = 0x8,
    KV_LOG_TASK = 0x10,
    KV_LOG_INPUT = 0x20,
    KV_LOG_AUDIO = 0x40,
    KV_LOG_THREAD = 0x80,
    KV_LOG_MEDIA_FOUNDATION = 0x100,
    KV_LOG_DISCOVERY = 0x200,
    KV_LOG_TRACE = 0x400,
    KV_LOG_ALL = 0xFFFFFFFF,
};

// Characters in one line, terminating NUL included.
inline constexpr size_t KV_LOG_LINE_MAX = 4096;

// Formats "KV [pid:tid]:" followed by the message into buf (at most size - 1 characters,
// always terminated, never cut inside a UTF-8 sequence). Returns the length written.
size_t KVLogFormat(char* buf, size_t size, long pid, long tid, const char* format, va_list args)
    __attribute__((format(printf, 5, 0)));

// Formats and hands one line to the sink; callers go through KVLog.
void KVLogWrite(uint32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Where lines go: stderr by default. Tests install their own; returns the previous sink.
using KVLogSink = void (*)(const char* line, size_t length);
KVLogSink KVLogSinkSet(KVLogSink sink);

// Writes the name of a fault code with mask 1.
void KVLogExceptionCode(uint32_t code);

// A disabled call costs the bit test only: the arguments are not evaluated.
#define KVLog(mask, ...)                                                                                     \
    do {                                                                                                     \
        if ((static_cast<uint32_t>(mask) & 1u) != 0u)                                                        \
            KVLogWrite(static_cast<uint32_t>(mask), __VA_ARGS__);                                            \
    } while (0)
