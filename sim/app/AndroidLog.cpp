// kelvora-sim's own __android_log_print: the executable's definition takes precedence over liblog's,
// for the library too, so every line the library writes reaches the LogSink. Compiled into the
// executable only; the test binaries have their own.
#include <android/log.h>

#include <cstdarg>
#include <string>

#include "app/LogSink.h"
#include "common/LogFormat.h"

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = KelvoraNative::FormatLogText(fmt, args);
    va_end(args);
    const int size = static_cast<int>(text.size());
    KelvoraSim::LogSink::Get().Write(prio, tag, std::move(text));
    return size;
}
