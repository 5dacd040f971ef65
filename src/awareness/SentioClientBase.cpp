// Each client logs under its own tag.
#define LOG_TAG texts_.tag

#include "awareness/SentioClientBase.h"

#include <sentio/SentioSdk.h>

#include <new>

#include "base/Log.h"

namespace KelvoraNative {

// One gate serves both the death recipient and reconnector_, so a single Close covers the two.
// gate_ has to be declared ahead of reconnector_, which is handed it here.
SentioClientBase::SentioClientBase(const Texts& texts)
    : texts_(texts),
      gate_(std::make_shared<CallGate>()),
      reconnector_(gate_, [this](int32_t attempt) { return Reconnect(attempt); })
{
}

SentioClientBase::~SentioClientBase() { CloseGate(); }

void SentioClientBase::CloseGate() { gate_->Close(); }

bool SentioClientBase::ConnectService()
{
    KLOGI("%s start to connect service", texts_.prefix);
    MutexLock lock(mutex_);
    // Each connection gets a fresh recipient, and deathRecipient keeps the one that ReleaseService
    // will unregister. mutex_ stays held across both registrations, so a release cannot come
    // between them.
    deathRecipient = android::sp<ISentioDeathRecipient<SentioClientBase>>(
        new (std::nothrow) ISentioDeathRecipient<SentioClientBase>(this, gate_));
    if (deathRecipient == nullptr) {
        KLOGE("%s  deathRecipient is nullptr", texts_.prefix);
        return false;
    }
    if (SentioSdkRegisterServiceDeathRecipient(deathRecipient) != 0) {
        KLOGE("%s  linkToDeath failed", texts_.prefix);
        return false;
    }
    if (!RegisterServiceCallbackLocked()) {
        KLOGE("%s", texts_.callbackFailed);
        return false;
    }
    KLOGI("%s connect success", texts_.prefix);
    return true;
}

void SentioClientBase::ReleaseService()
{
    MutexLock lock(mutex_);
    int32_t result = SentioSdkUnregisterServiceDeathRecipient(deathRecipient);
    KLOGI("%s release service death recipient %d", texts_.prefix, result);
    ReleaseServiceCallbackLocked();
}

void SentioClientBase::DealServiceDied()
{
    KLOGI("%s start to DealServiceDied", texts_.prefix);
    if (!reconnector_.Start()) {
        KLOGI("%s reconnection already running", texts_.prefix);
    }
}

bool SentioClientBase::RegisterServiceCallback()
{
    MutexLock lock(mutex_);
    return RegisterServiceCallbackLocked();
}

void SentioClientBase::RegisterListener(const std::shared_ptr<AdviseGeneratorCB>& cb)
{
    // An empty record is logged but still stored; the clients then refuse to register until a real
    // one is set.
    if (!cb) {
        KLOGE("%s AdviseGeneratorCB is nullptr", texts_.prefix);
    }
    MutexLock lock(mutex_);
    this->cb = cb;
}

bool SentioClientBase::Reconnect(int32_t attempt)
{
    // Until the service is valid again the old registrations are left alone.
    if (SentioSdkCheckServiceValid() != 0) {
        return false;
    }
    // Release has to come first: ConnectService overwrites deathRecipient and the listener, after
    // which the old ones could no longer be unregistered.
    ReleaseService();
    if (!ConnectService()) {
        return false;
    }
    KLOGE("%s SentioSdk rebooted success, use %d times", texts_.prefix, attempt);
    return true;
}

}  // namespace KelvoraNative
