// Where the library's Android log lines go inside kelvora-sim. The executable's own
// __android_log_print (AndroidLog.cpp) hands every line here; the sink writes it to the --log file
// in logcat's threadtime format and shows it to the run's observer. Without a file the lines are
// dropped, so the library's chatter does not bury the progress lines; a run that writes a report
// keeps its last lines in memory as well. Process-wide, never
// destroyed (threads may log during exit); thread-safe.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"

namespace KelvoraSim {

struct LogLine {
    int priority = 0;  // android_LogPriority
    std::string tag;   // empty for a null tag
    std::string text;
};

class LogSink {
public:
    static LogSink& Get();

    // Lines from now on also go to `path` (replaced); false when it cannot be opened.
    bool OpenFile(const std::string& path);
    void CloseFile();

    // Every line from now on is also shown to `observer` (empty: none), on the logging thread,
    // outside the sink's lock; a run's reader of the library's decisions uses it.
    using Observer = std::function<void(const LogLine& line)>;
    void SetObserver(Observer observer);

    // From now on the sink also keeps the latest `limit` lines (logcat's format) in memory.
    void KeepLines(size_t limit);
    struct KeptLines {
        std::vector<std::string> lines;  // oldest first
        size_t leftOut = 0;              // earlier lines no longer kept
    };
    // The lines kept so far, which the sink forgets.
    KeptLines TakeKeptLines();

    void Write(int priority, const char* tag, std::string text);

private:
    LogSink() = default;

    KelvoraNative::Mutex mutex_;
    FILE* file_ GUARDED_BY(mutex_) = nullptr;
    std::shared_ptr<const Observer> observer_ GUARDED_BY(mutex_);
    size_t keepLimit_ GUARDED_BY(mutex_) = 0;
    std::deque<std::string> kept_ GUARDED_BY(mutex_);
    size_t leftOut_ GUARDED_BY(mutex_) = 0;
};

// One line as logcat's threadtime format prints it: "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text".
std::string LogcatLine(std::chrono::system_clock::time_point when, pid_t pid, pid_t tid, int priority,
                       const std::string& tag, const std::string& text);

}  // namespace KelvoraSim
