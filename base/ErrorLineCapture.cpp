/*
 * Chains a thread's captures into a stack through outer_: each destructor puts back the capture
 * that was current before, so captures must end in the reverse order of their creation.
 */
#include "base/ErrorLineCapture.h"

#include <android/log.h>

#include <cstdarg>

#include "base/LogFormat.h"

namespace KelvoraNative {

namespace {

// The innermost capture of this thread; only this thread reads or writes it.
thread_local ErrorLineCapture* tCapture = nullptr;

}  // namespace

ErrorLineCapture::ErrorLineCapture() : outer_(tCapture) { tCapture = this; }

ErrorLineCapture::~ErrorLineCapture() { tCapture = outer_; }

bool ErrorLineCapture::Wants(int priority) { return priority >= ANDROID_LOG_ERROR && tCapture != nullptr; }

int ErrorLineCapture::Print(int priority, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = FormatLogText(fmt, args);
    va_end(args);
    if (tCapture != nullptr) {
        tCapture->lines_.push_back(std::string(tag != nullptr ? tag : "") + ": " + text);
    }
    // The text is already formatted, so it is passed as an argument; as the format itself, a
    // percent sign in it would be read as a conversion.
    return __android_log_print(priority, tag, "%s", text.c_str());
}

}  // namespace KelvoraNative
