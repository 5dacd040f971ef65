/*
 * Formats each Android log print call into a string and hands it to the program.
 */
#include "AndroidLogRedirect.h"

#include <android/log.h>

#include <cstdarg>

#include "base/LogFormat.h"

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = KelvoraNative::FormatLogText(fmt, args);
    va_end(args);
    // Taken before the move below, which may leave text empty.
    const int size = static_cast<int>(text.size());
    KelvoraNative::OnAndroidLogLine(prio, tag, std::move(text));
    return size;
}
