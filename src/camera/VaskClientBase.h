// What the two flavours of the post-processing client share: the callback record, the lock that
// serialises registration, release and remote calls, the order of ConnectService, and the logging
// and classification of each remote call. A flavour supplies the service lookup and the calls
// themselves. Called by the image generator; death notices arrive on binder threads.
#pragma once

#include <memory>
#include <string>

#include "base/Mutex.h"
#include "kelvora/IVaskClient.h"

namespace KelvoraNative {

class VaskClientBase : public IVaskClient {
public:
    bool ConnectService() override;
    bool RegisterServiceCallback() override;
    void RegisterListener(const std::shared_ptr<ImageGeneratorCB>& cb) override;
    void DealServiceDied() override;
    VaskResult TriggerVaskProcess(VaskTask task, const std::string& name, AssetPriority priority) override;
    bool AbortVaskProcess() override;
    void ClearVaskSerializeFile() override;

protected:
    // `tag` is the flavour's log tag (a literal).
    explicit VaskClientBase(const char* tag) : tag_(tag) {}

    virtual bool HasServiceLocked() REQUIRES(mutex) = 0;
    // The remote calls; false when no proxy is held or the transaction failed. RegisterLocked
    // creates a new listener holding `cb` in place of the previous one and registers it.
    virtual bool RegisterLocked(const std::shared_ptr<ImageGeneratorCB>& cb) REQUIRES(mutex) = 0;
    virtual bool TriggerTaskLocked(int32_t task, const std::string& name, int32_t priority, int32_t& code)
        REQUIRES(mutex) = 0;
    virtual bool AbortTaskLocked() REQUIRES(mutex) = 0;
    virtual bool ClearSerializeFilesLocked() REQUIRES(mutex) = 0;

    std::shared_ptr<ImageGeneratorCB> Callback();
    void DropCallback();

    // Serialises the registration, the release and every remote call, so one call runs at a time
    // and a release waits for a running call.
    Mutex mutex;

private:
    bool RegisterServiceCallbackLocked() REQUIRES(mutex);
    // Logs one call's outcome: COMM_FAIL when it did not get through, FAIL when refused (code not 0).
    VaskResult Report(const char* func, VaskTask task, bool delivered, int32_t code);

    const char* const tag_;
    // Read by death notices, which must not wait for a remote call.
    Mutex callbackMutex;
    std::shared_ptr<ImageGeneratorCB> callback GUARDED_BY(callbackMutex);
};

}  // namespace KelvoraNative
