// The executable's own __android_log_print for a Linux program that hosts the library (kelvora-sim,
// the test binaries). AndroidLogRedirect.cpp is compiled into the executable itself, never into a
// library, so its definition takes precedence over liblog's for the library too: it formats each
// line and hands it to OnAndroidLogLine, which the program defines.
#pragma once

#include <string>

namespace KelvoraNative {

// Defined by the program. Called for every line, on the thread that writes it, possibly from
// several threads at once and while the process exits; `tag` may be null.
void OnAndroidLogLine(int priority, const char* tag, std::string text);

}  // namespace KelvoraNative
