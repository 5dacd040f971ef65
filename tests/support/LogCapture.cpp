/*
 * Collects log lines from any thread into one process-wide list that tests can count, copy, clear
 * or wait on. OnAndroidLogLine passes each line to Record, which appends it under the mutex and
 * then wakes the threads blocked in WaitFor.
 */
#include "support/LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AndroidLogRedirect.h"

namespace kelvora_test {

LogCapture& LogCapture::Get()
{
    static LogCapture* capture = new LogCapture();
    return *capture;
}

LogCapture::LogCapture()
{
    const char* env = std::getenv("KELVORA_TEST_LOG");
    print_ = env != nullptr && std::strcmp(env, "1") == 0;
}

void LogCapture::Record(int priority, const char* tag, std::string text)
{
    if (print_) {
        static const char kLetters[] = "??VDIWEF";
        char letter = priority >= 0 && priority < 8 ? kLetters[priority] : '?';
        std::fprintf(stderr, "%c %s: %s\n", letter, tag ? tag : "(null)", text.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null tag is stored as empty text, with the flag keeping it distinct from a tag that
        // really is empty.
        lines_.push_back(LogLine{priority, tag != nullptr, tag ? tag : "", std::move(text)});
    }
    // Wakes every waiter, as each may be waiting for different text.
    changed_.notify_all();
}

std::vector<LogLine> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// The caller must already hold mutex_. It is not recursive, so WaitFor's predicate uses this
// instead of Count, which would lock it again.
size_t LogCapture::CountLocked(std::string_view tag, bool matchTag, std::string_view needle) const
{
    size_t count = 0;
    for (const auto& line : lines_) {
        if (matchTag && line.tag != tag) {
            continue;
        }
        if (line.text.find(needle) != std::string::npos) {
            count++;
        }
    }
    return count;
}

size_t LogCapture::Count(std::string_view needle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked({}, false, needle);
}

size_t LogCapture::Count(std::string_view tag, std::string_view needle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(tag, true, needle);
}

bool LogCapture::WaitFor(std::string_view needle, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait, so lines recorded earlier count too, unless
    // Clear has dropped them.
    return changed_.wait_for(lock, timeout, [&] { return CountLocked({}, false, needle) >= count; });
}

}  // namespace kelvora_test

void KelvoraNative::OnAndroidLogLine(int priority, const char* tag, std::string text)
{
    kelvora_test::LogCapture::Get().Record(priority, tag, std::move(text));
}
