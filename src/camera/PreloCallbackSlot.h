// The asset generator's callback record as a capture-service client keeps it: stored by
// RegisterListener on the host's thread, read by connects on pool workers and by death notices on
// binder threads. Lines go out under the owning client's tag. Thread-safe.
#pragma once

#include <memory>

#include "base/Mutex.h"
#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class PreloCallbackSlot {
public:
    explicit PreloCallbackSlot(const char* tag) : tag(tag) {}

    // Replaces the record; a null one is stored too, with an error line.
    void Set(const std::shared_ptr<AssetGeneratorCB>& cb);
    std::shared_ptr<AssetGeneratorCB> Get();
    // The record a new listener is built on, or null with the line that says what is missing.
    std::shared_ptr<AssetGeneratorCB> ForRegistration(bool hasService);
    // Tells the asset generator that the service died; with no record it only logs.
    void ForwardDeath();

private:
    const char* const tag;
    Mutex mutex;
    std::shared_ptr<AssetGeneratorCB> callback GUARDED_BY(mutex);
};

}  // namespace KelvoraNative
