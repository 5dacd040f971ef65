// Keeps the error lines the library writes on one thread while it lives, each as "TAG: text", so
// that a configuration check can hand the library's own messages to its caller. The lines still go
// to the Android log as they always do. A capture belongs to the thread that creates it and sees
// only that thread's lines; captures on one thread nest, and the innermost keeps the lines. The
// logging macros (common/Log.h) ask Wants() before every line and write through Print() when it
// answers true.
#pragma once

#include <string>
#include <vector>

namespace KelvoraNative {

class ErrorLineCapture {
public:
    ErrorLineCapture();
    ~ErrorLineCapture();
    ErrorLineCapture(const ErrorLineCapture&) = delete;
    ErrorLineCapture& operator=(const ErrorLineCapture&) = delete;

    // The lines kept so far, in the order written.
    const std::vector<std::string>& Lines() const { return lines_; }

    // True when a line of `priority` written now on this thread is to be kept.
    static bool Wants(int priority);
    // Keeps the line in this thread's innermost capture, then writes it to the Android log.
    static int Print(int priority, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    ErrorLineCapture* const outer_;
    std::vector<std::string> lines_;
};

}  // namespace KelvoraNative
