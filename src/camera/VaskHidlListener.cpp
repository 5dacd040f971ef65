// Turns one HIDL result into the view that DeliverVaskResult works on, and lets that function
// choose the outcome and call the record. A std::exception thrown on the way is logged here, and
// the service still gets Void back.
#define LOG_TAG "Kelvora_VaskCBHidl"

#include "camera/VaskHidlListener.h"

#include "base/Log.h"
#include "camera/VaskResultDelivery.h"

namespace vendor::orvel::hardware::camera::vask::V1_0::implementation {

VaskHidlListener::VaskHidlListener(const std::shared_ptr<KelvoraNative::ImageGeneratorCB>& callback)
    : vaskCallback(callback)
{
    KLOGI("[Create] VaskHidlListener Create %p", static_cast<void*>(this));
}

VaskHidlListener::~VaskHidlListener() { KLOGI("[Create] VaskHidlListener Destroy %p", static_cast<void*>(this)); }

android::hardware::Return<void> VaskHidlListener::NotifyCompleteEvent(const QvPostProcResult& result)
{
    try {
        KelvoraNative::VaskResultView view;
        view.name = result.name.c_str();
        view.statusText = toString(result.kStatus);
        view.succeeded = result.kStatus == PostProcStatus::KS_SUCCEEDED;
        view.hasBuffer = result.buffers.size() > 0;
        view.hasBufferDesc = result.bufferDescs.size() > 0;
        // The captured references stay valid because DeliverVaskResult runs save before it
        // returns. Taking element 0 of both lists relies on save being called only when hasBuffer
        // and hasBufferDesc are true.
        view.save = [&result, &view](const std::string& path) {
            return KelvoraNative::BufferRecordFromHidl(result.buffers[0], result.bufferDescs[0], view.name, path);
        };
        KelvoraNative::DeliverVaskResult(LOG_TAG, vaskCallback.get(), view);
    } catch (const std::exception& e) {
        KLOGE("result of %s dropped: %s", result.name.c_str(), e.what());
    }
    return android::hardware::Void();
}

}  // namespace vendor::orvel::hardware::camera::vask::V1_0::implementation
