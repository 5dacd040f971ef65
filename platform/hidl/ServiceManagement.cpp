#define LOG_TAG "hwservicemanager"

#include <hidl/ServiceManagement.h>

#include <atomic>
#include <new>

#include "HidlFaults.h"
#include "base/Log.h"
#include "kelvora_platform/ServiceRegistry.h"
#include "kelvora_platform/testing/HidlControl.h"

namespace android {

namespace hidl::manager::V1_2 {
const char* IServiceManager::descriptor = "android.hidl.manager@1.2::IServiceManager";
}  // namespace hidl::manager::V1_2

namespace hardware {

namespace {

std::atomic<bool> g_managerAvailable{true};
std::atomic<status_t> g_linkFault{OK};

// The manifest side of the in-process service manager.
class HwServiceManager : public hidl::manager::V1_2::IServiceManager {
public:
    Return<void> listManifestByInterface(const hidl_string& fqName, listManifestByInterface_cb callback) override
    {
        std::vector<std::string> names = kelvora::platform::ServiceRegistry::Get().DeclaredWithPrefix(
            kelvora::platform::Flavour::kHidl, std::string(fqName) + "/");
        hidl_vec<hidl_string> instances(names.size());
        for (size_t i = 0; i < names.size(); ++i) instances[i] = names[i];
        if (callback) callback(instances);
        return Void();
    }
};

}  // namespace

sp<hidl::manager::V1_2::IServiceManager> defaultServiceManager1_2()
{
    // Never destroyed: clients may ask during process exit.
    static auto* manager = new sp<hidl::manager::V1_2::IServiceManager>(new (std::nothrow) HwServiceManager());
    // Tested on each lookup, so a flipped switch affects the next call, while pointers handed out
    // earlier keep working.
    if (!g_managerAvailable.load()) {
        KLOGE("the HIDL service manager is unavailable");
        return nullptr;
    }
    return *manager;
}

namespace details {
// The exchange reads and clears in one step, so when several threads race, a stored error reaches
// just one of them.
status_t TakeLinkFault() { return g_linkFault.exchange(OK); }
bool ServiceManagerAvailable() { return g_managerAvailable.load(); }
}  // namespace details

}  // namespace hardware
}  // namespace android

namespace kelvora::platform::testing {

void FailNextHidlLinkToDeath(android::status_t error) { android::hardware::g_linkFault.store(error); }
void SetHidlServiceManagerAvailable(bool available) { android::hardware::g_managerAvailable.store(available); }
void ResetHidlFaults()
{
    android::hardware::g_linkFault.store(android::OK);
    android::hardware::g_managerAvailable.store(true);
}

}  // namespace kelvora::platform::testing
