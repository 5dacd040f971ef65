// Where kelvora-sim's own __android_log_print (host/AndroidLogRedirect.cpp, compiled into the
// executable only) sends every line the library writes: the LogSink. The test binaries have their
// own destination.
#include "AndroidLogRedirect.h"

#include "app/LogSink.h"

void KelvoraNative::OnAndroidLogLine(int priority, const char* tag, std::string text)
{
    KelvoraSim::LogSink::Get().Write(priority, tag, std::move(text));
}
