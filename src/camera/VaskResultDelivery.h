// The order in which a post-processing listener of either flavour turns one result of the service
// into exactly one notifyResult of the image generator's callback record: cancel asked first, then
// the status, the buffer list, and the buffer step. Called on binder threads by VaskAidlListener
// and VaskHidlListener; keeps no state.
#pragma once

#include <functional>
#include <string>

#include "camera/BufferRecord.h"
#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

// One result as the listeners see it, independent of the flavour's types.
struct VaskResultView {
    std::string name;
    std::string statusText;  // the flavour's text form of kStatus
    bool succeeded = false;  // kStatus is KS_SUCCEEDED
    bool hasBuffer = false;
    bool hasBufferDesc = false;
    // Runs the buffer step on the first buffer and description, writing to `path`.
    std::function<BufferOutcome(const std::string& path)> save;
};

// Logs under `tag`. A picture that arrived but could not be written is reported as VASK_FAIL with
// the asset's name; every other failure as VASK_FAIL (or CANCEL_SKIP) with an empty name.
void DeliverVaskResult(const char* tag, const ImageGeneratorCB* callback, const VaskResultView& result);

}  // namespace KelvoraNative
