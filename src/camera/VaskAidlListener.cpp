#define LOG_TAG "Kelvora_VaskCBAidl"

#include "camera/VaskAidlListener.h"

#include "base/Log.h"
#include "camera/VaskResultDelivery.h"

namespace aidl::vendor::orvel::hardware::camera::vask::implementation {

VaskAidlListener::VaskAidlListener(const std::shared_ptr<KelvoraNative::ImageGeneratorCB>& callback)
    : vaskCallback(callback)
{
    KLOGI("[Create] VaskAidlListener Create %p", static_cast<void*>(this));
}

VaskAidlListener::~VaskAidlListener() { KLOGI("[Create] VaskAidlListener Destroy %p", static_cast<void*>(this)); }

ndk::ScopedAStatus VaskAidlListener::NotifyCompleteEvent(const QvPostProcResult& result)
{
    try {
        KelvoraNative::VaskResultView view;
        view.name = result.name;
        view.statusText = toString(result.kStatus);
        view.succeeded = result.kStatus == PostProcStatus::KS_SUCCEEDED;
        view.hasBuffer = !result.buffers.empty();
        view.hasBufferDesc = !result.bufferDescs.empty();
        // Captures `result` by reference, so it is valid only during this call. It takes the front
        // of both lists, which is undefined on an empty one; hasBuffer and hasBufferDesc must both
        // be true before it is used.
        view.save = [&result](const std::string& path) {
            return KelvoraNative::BufferRecordFromAidl(result.buffers.front(), result.bufferDescs.front(), result.name,
                                                       path);
        };
        KelvoraNative::DeliverVaskResult(LOG_TAG, vaskCallback.get(), view);
    } catch (const std::exception& e) {
        // Stops exceptions before they reach the binder thread; the result is then lost apart from
        // this line.
        KLOGE("result of %s dropped: %s", result.name.c_str(), e.what());
    }
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::vendor::orvel::hardware::camera::vask::implementation
