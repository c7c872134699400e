/*
 * Formats each log line into a fixed stack buffer behind a process and thread id prefix, cuts it
 * on a UTF-8 character boundary and hands it to one sink, stderr by default. The sink is an atomic
 * function pointer that KVLogSinkSet can swap from any thread. KVLogExceptionCode turns a numeric
 * code into a named log line by searching a fixed table.
 */
#include "core/log/KVLog.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

void KVLogSinkStderr(const char* line, size_t length) {
    // One write per line so lines of different threads never interleave.
    ssize_t r = ::write(STDERR_FILENO, line, length);
    (void)r;
}

// Atomic so that a sink swapped on one thread is seen whole by writers on other threads.
std::atomic<KVLogSink> g_Sink{KVLogSinkStderr};

} // namespace

size_t KVLogFormat(char* buf, size_t size, long pid, long tid, const char* format, va_list args) {
    if (size == 0)
        return 0;
    // With pid 1234 and tid 56 the prefix is KV [1234:0056]: , which is 15 characters.
    int n = std::snprintf(buf, size, "KV [%04ld:%04ld]:", pid, tid);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // snprintf returns the untruncated length, so the result is clamped to the size - 1 characters
    // actually written.
    size_t len = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    // When the prefix alone fills the buffer, the message is not formatted at all.
    if (len < size - 1) {
        int m = std::vsnprintf(buf + len, size - len, format, args);
        if (m > 0)
            len += static_cast<size_t>(m) < size - len ? static_cast<size_t>(m) : size - len - 1;
    }
    // A cut line must not end in half a character.
    if (len == size - 1) {
        // Example: size 8 holding abcde then bytes E2 82 gives len 7. end steps back over 82 to 6,
        // and the lead byte E2 needs 3 bytes but only 2 are present, so len becomes 5.
        size_t end = len;
        while (end > 0 && (static_cast<unsigned char>(buf[end - 1]) & 0xC0) == 0x80)
            --end;
        if (end > 0 && (static_cast<unsigned char>(buf[end - 1]) & 0x80) != 0) {
            unsigned char lead = static_cast<unsigned char>(buf[end - 1]);
            size_t need = (lead & 0xE0) == 0xC0   ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 1;
            // A complete last character, as when the text exactly fills the buffer, is kept.
            if (len - (end - 1) < need)
                len = end - 1;
        }
        buf[len] = '\0';
    }
    return len;
}

void KVLogWrite(uint32_t mask, const char* format, ...) {
    // Only masks with bit 0 set are written; for any other mask no formatting is done.
    if ((mask & 1u) == 0)
        return;
    // Longer lines are cut to KV_LOG_LINE_MAX - 1 bytes.
    char buf[KV_LOG_LINE_MAX];
    va_list args;
    va_start(args, format);
    size_t len = KVLogFormat(buf, sizeof(buf), static_cast<long>(::getpid()), static_cast<long>(::gettid()),
                             format, args);
    va_end(args);
    // The sink gets the length without the terminator.
    g_Sink.load(std::memory_order_acquire)(buf, len);
}

KVLogSink KVLogSinkSet(KVLogSink sink) {
    // Passing null restores stderr, and the previous sink is returned so a caller can put it back.
    return g_Sink.exchange(sink ? sink : KVLogSinkStderr, std::memory_order_acq_rel);
}

void KVLogExceptionCode(uint32_t code) {
    struct Name {
        uint32_t code;
        const char* text;
    };
    static constexpr Name names[] = {
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION\n"},
        {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED\n"},
        {0x80000003, "EXCEPTION_BREAKPOINT\n"},
        {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT\n"},
        {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND\n"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO\n"},
        {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT\n"},
        {0xC0000090, "STATUS_FLOAT_INVALID_OPERATION\n"},
        {0xC0000091, "EXCEPTION_FLT_OVERFLOW\n"},
        {0xC0000092, "EXCEPTION_FLT_STACK_CHECK\n"},
        {0xC0000093, "EXCEPTION_FLT_UNDERFLOW\n"},
        {0x80000001, "EXCEPTION_GUARD_PAGE\n"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION\n"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO\n"},
        {0xC0000095, "EXCEPTION_INT_OVERFLOW\n"},
        {0xC0000026, "EXCEPTION_INVALID_DISPOSITION\n"},
        {0xC0000008, "EXCEPTION_INVALID_HANDLE\n"},
        {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION\n"},
        {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION\n"},
        {0x80000004, "EXCEPTION_SINGLE_STEP\n"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW\n"},
        {0x80000029, "STATUS_UNWIND_CONSOLIDATE\n"},
    };
    for (const Name& n : names) {
        if (n.code == code) {
            KVLog(KV_LOG_ERROR, "%s", n.text);
            return;
        }
    }
    // Codes not in the table are printed as a signed decimal number.
    KVLog(KV_LOG_ERROR, "EXCEPTION_XXX %d unknown\n", static_cast<int32_t>(code));
}
