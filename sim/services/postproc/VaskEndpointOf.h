// What the two flavours' post-processing endpoints share beyond FlavourEndpoint (the service
// object, its registration, kill and revive): the callback check and the answers sent through the
// callback. `Flavour` is the flavour's side (AidlVaskEndpoint.cpp, HidlVaskEndpoint.cpp):
// FlavourEndpoint's members and Result, the flavour's result record; the service object's
// Callback() reads its PeerSlot. The including file defines LOG_TAG. Thread-safe, as VaskEndpoint.
#pragma once

#include <memory>
#include <string>

#include "VaskEndpoint.h"
#include "base/Log.h"
#include "sim/FlavourEndpoint.h"
#include "sim/WireBuffers.h"

namespace KelvoraSim {

template <typename Flavour>
class VaskEndpointOf : public FlavourEndpoint<Flavour, VaskEndpoint> {
public:
    using FlavourEndpoint<Flavour, VaskEndpoint>::FlavourEndpoint;

    bool HasCallback() override { return this->service_->Callback() != nullptr; }

    bool SendAnswer(const std::string& name, const VaskAnswer& answer, int32_t jobId) override
    {
        auto callback = this->service_->Callback();
        if (callback == nullptr) {
            KLOGE("no callback is registered; the answer for %s is dropped", name.c_str());
            return false;
        }
        typename Flavour::Result result;
        result.jobId = jobId;
        result.kStatus = static_cast<decltype(result.kStatus)>(answer.kStatus);
        result.name = name;
        FillBuffers(SimVaskService::AnswerJpeg(answer), answer.width, answer.height, answer.fault, &result.buffers,
                    &result.bufferDescs);
        return callback->NotifyCompleteEvent(result).isOk();
    }
};

}  // namespace KelvoraSim
