/*
 * Passes each log line first to the observer, without the lock, and then under the lock to the
 * open file and to a bounded queue in memory, as far as these are in use. One mutex guards the
 * file, the observer, the queue and its counters, so each can be changed while other threads log.
 */
#include "app/LogSink.h"

#include <unistd.h>
#include <ctime>

namespace KelvoraSim {

LogSink& LogSink::Get()
{
    static LogSink* sink = new LogSink();
    return *sink;
}

bool LogSink::OpenFile(const std::string& path)
{
    // Opened before the old file is closed, so a failure leaves the sink writing where it did.
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    KelvoraNative::MutexLock lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
    return true;
}

void LogSink::CloseFile()
{
    KelvoraNative::MutexLock lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void LogSink::SetObserver(Observer observer)
{
    KelvoraNative::MutexLock lock(mutex_);
    // Write copies this pointer, so a call under way keeps the old observer alive and may still be
    // running after SetObserver returns.
    observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

void LogSink::Write(int priority, const char* tag, std::string text)
{
    std::shared_ptr<const Observer> observer;
    {
        KelvoraNative::MutexLock lock(mutex_);
        observer = observer_;
    }
    if (observer) {
        // Outside the sink's lock: the observer may take locks of its own and log.
        (*observer)(LogLine{priority, tag != nullptr ? tag : "", text});
    }
    KelvoraNative::MutexLock lock(mutex_);
    // Spares the formatting when nobody would get the line.
    if (file_ == nullptr && keepLimit_ == 0) {
        return;
    }
    std::string line =
        LogcatLine(std::chrono::system_clock::now(), getpid(), gettid(), priority, tag != nullptr ? tag : "", text);
    if (file_ != nullptr) {
        std::fputs(line.c_str(), file_);
        std::fputc('\n', file_);
        // Flushed line by line, because a process ended with _Exit, as RunWatchdog does, loses
        // what stdio still buffers.
        std::fflush(file_);
    }
    if (keepLimit_ > 0) {
        kept_.push_back(std::move(line));
        // With a limit of 2, the third line pushes out the first and leftOut_ becomes 1.
        if (kept_.size() > keepLimit_) {
            kept_.pop_front();
            leftOut_++;
        }
    }
}

void LogSink::KeepLines(size_t limit)
{
    KelvoraNative::MutexLock lock(mutex_);
    keepLimit_ = limit;
}

LogSink::KeptLines LogSink::TakeKeptLines()
{
    KelvoraNative::MutexLock lock(mutex_);
    KeptLines kept{{kept_.begin(), kept_.end()}, leftOut_};
    kept_.clear();
    leftOut_ = 0;
    return kept;
}

std::string LogcatLine(std::chrono::system_clock::time_point when, pid_t pid, pid_t tid, int priority,
                       const std::string& tag, const std::string& text)
{
    // Indexed by the priority: 4 gives 'I', while 0, 1 and values outside the table give '?'.
    static const char kLetters[] = "??VDIWEFS";
    char letter = priority >= 0 && priority < 9 ? kLetters[priority] : '?';
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%02d-%02d %02d:%02d:%02d.%03lld %5d %5d %c ", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(millis), static_cast<int>(pid),
                  static_cast<int>(tid), letter);
    return stamp + tag + ": " + text;
}

}  // namespace KelvoraSim
