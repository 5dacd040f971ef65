// The text of one Android log line from its printf format and arguments, with no length limit.
// Used by the library's error-line capture and by host/AndroidLogRedirect.cpp, the
// __android_log_print of kelvora-sim and the test binaries. Pure function, any thread.
#pragma once

#include <cstdarg>
#include <string>

namespace KelvoraNative {

// `args` is consumed as vsnprintf consumes it; the caller still ends it with va_end.
std::string FormatLogText(const char* fmt, va_list args);

}  // namespace KelvoraNative
