// kelvora-sim's own __android_log_print: the executable's definition takes precedence over liblog's,
// for the library too, so every line the library writes reaches the LogSink. Compiled into the
// executable only; the test binaries have their own.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/LogSink.h"

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    }
    va_end(args);
    KelvoraSim::LogSink::Get().Write(prio, tag, std::move(text));
    return size;
}
