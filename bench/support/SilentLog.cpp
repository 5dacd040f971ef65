// The benchmarks' Android log: each line is formatted as the real log would, then dropped.

#define LOG_TAG "Kelvora_Bench"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

extern "C" int __android_log_print(int /*prio*/, const char* /*tag*/, const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    int written = std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return written;
}
