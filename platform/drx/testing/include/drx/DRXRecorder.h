// A reporting client that keeps every record it is given, for tests and the simulator. The one
// recorder of the process is never destroyed, so workers that still hold it stay safe at exit.
// All operations are thread-safe; PostEvent is called on the library's worker threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "drx/DRXClient.h"

namespace DRX::testing {

struct PostedEvent {
    std::string record;
    std::string module;
};

class DRXRecorder : public DRXClient {
public:
    int32_t PostEvent(const std::string& record, const std::string& module) override;

    std::vector<PostedEvent> Events() const;
    void Clear();
    // Waits until at least `count` records arrived; false when `timeout` passed first.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<PostedEvent> events_;  // guarded by mutex_
};

// Empties the process-wide recorder and installs it as the reporting client.
DRXRecorder& InstallRecorder();
// Removes whatever client is installed.
void UninstallClient();

}  // namespace DRX::testing
