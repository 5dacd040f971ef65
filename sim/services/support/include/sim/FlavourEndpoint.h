// The part every simulated service's endpoint shares, whatever the service and the flavour: the
// registered service object and the platform's switch for its instance. `Interface` is the
// service's endpoint interface (CaptureEndpoint, VaskEndpoint) with Register(), Kill() and
// Revive(); `Flavour` gives ServicePtr, Make(calls), Register(service), Kill() and Revive(), and
// the service object's Forget() drops the peer the library registered, as a dead service loses
// it. Thread-safe as far as the service object is.
#pragma once

namespace KelvoraSim {

template <typename Flavour, typename Interface>
class FlavourEndpoint : public Interface {
public:
    template <typename Calls>
    explicit FlavourEndpoint(const Calls& calls) : service_(Flavour::Make(calls))
    {
    }

    bool Register() override { return service_ != nullptr && Flavour::Register(service_); }
    bool Kill() override
    {
        service_->Forget();
        return Flavour::Kill();
    }
    bool Revive() override
    {
        service_->Forget();
        return Flavour::Revive();
    }

protected:
    const typename Flavour::ServicePtr service_;
};

}  // namespace KelvoraSim
