// Test-side capture of the Android log. Every test binary is built with LogCapture.cpp and
// host/AndroidLogRedirect.cpp, whose __android_log_print in the executable hands every line here,
// so lines written by the library land here too. Lines are recorded thread-safely and printed to
// stderr when KELVORA_TEST_LOG=1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora_test {

struct LogLine {
    int priority = 0;
    bool hasTag = false;  // false for lines written with a null tag
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    // The process-wide capture; never destroyed, so threads may log during exit.
    static LogCapture& Get();

    void Record(int priority, const char* tag, std::string text);
    std::vector<LogLine> Lines() const;
    void Clear();

    // Number of lines whose text contains `needle` (optionally also with this tag).
    size_t Count(std::string_view needle) const;
    size_t Count(std::string_view tag, std::string_view needle) const;
    bool Contains(std::string_view needle) const { return Count(needle) > 0; }
    // Waits until at least `count` lines contain `needle`; false when `timeout` passed first.
    bool WaitFor(std::string_view needle, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    LogCapture();
    size_t CountLocked(std::string_view tag, bool matchTag, std::string_view needle) const;

    bool print_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogLine> lines_;  // guarded by mutex_
};

}  // namespace kelvora_test
