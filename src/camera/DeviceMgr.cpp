#define LOG_TAG "Kelvora_DeviceMgr"

#include "camera/DeviceMgr.h"

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IQvCamCfgSvr.h>
#include <aidl/vendor/orvel/hardware/camera/vask/IVaskService.h>
#include <android/binder_manager.h>
#include <hidl/ServiceManagement.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IQvCamCfgSvr.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include "base/Log.h"
#include "camera/DeviceFactory.h"
#include "common/Singleton.h"

namespace KelvoraNative {

namespace {

using android::hardware::hidl_string;
using android::hardware::hidl_vec;

// The same probe for both services: the HIDL manifest, then the AIDL service manager. Both
// services write the capture probe's messages.
template <typename HidlInterface, typename AidlInterface>
DeviceMgr::TYPE Judge()
{
    bool hidlFound = false;
    auto manager = android::hardware::defaultServiceManager1_2();
    if (manager == nullptr) {
        KLOGE_PLAIN("serviceManaager is nullptr");
    } else {
        auto listed = manager->listManifestByInterface(
            HidlInterface::descriptor,
            [&hidlFound](const hidl_vec<hidl_string>& instances) { hidlFound = instances.size() > 0; });
        (void)listed.isOk();  // the list decides, not the transaction
    }

    // The manifest decides, as it does for the other flavour: a declared service that is not
    // running yet is no reason to wait here (a device would wait without limit); its client finds
    // it absent and the session treats it as offline until it is there.
    const std::string instance = std::string(AidlInterface::descriptor) + "/default";
    const bool aidlFound = AServiceManager_isDeclared(instance.c_str());

    if (!hidlFound && !aidlFound) {
        KLOGE_PLAIN("judgePreloType error, hidl && aidl device not found both");
        return DeviceMgr::ERROR;
    }
    if (hidlFound && aidlFound) {
        KLOGE_PLAIN("judgePreloType error, hidl && aidl device found both");
        return DeviceMgr::ERROR;
    }
    return hidlFound ? DeviceMgr::HIDL : DeviceMgr::AIDL;
}

}  // namespace

DeviceMgr::DeviceMgr() { KLOGD_PLAIN("[Create] DeviceMgr Create: %p", this); }

DeviceMgr::~DeviceMgr() { KLOGD_PLAIN("[Create] DeviceMgr Destory: %p", this); }

std::shared_ptr<IPreloClient> DeviceMgr::GetPreloClient()
{
    const TYPE type = JudgePreloType();
    KLOGI_PLAIN("prelo device type: %s", ToStr(type).c_str());
    if (type == ERROR) {
        return nullptr;
    }
    // For HIDL the key is "PreloHidlClient"; if no client is registered under exactly that text,
    // the caller gets null.
    return Singleton<DeviceFactory>::instance().FindPreloClient("Prelo" + ToStr(type) + "Client");
}

std::shared_ptr<IVaskClient> DeviceMgr::GetVaskClient()
{
    const TYPE type = JudgeVaskType();
    KLOGI_PLAIN("vask device type: %s", ToStr(type).c_str());
    if (type == ERROR) {
        return nullptr;
    }
    return Singleton<DeviceFactory>::instance().FindVaskClient("Vask" + ToStr(type) + "Client");
}

DeviceMgr::TYPE DeviceMgr::JudgePreloType()
{
    return Judge<vendor::orvel::hardware::camera::cfgsvr::V1_4::IQvCamCfgSvr,
                 aidl::vendor::orvel::hardware::camera::cfgsvr::IQvCamCfgSvr>();
}

DeviceMgr::TYPE DeviceMgr::JudgeVaskType()
{
    return Judge<vendor::orvel::hardware::camera::vask::V1_0::IVaskService,
                 aidl::vendor::orvel::hardware::camera::vask::IVaskService>();
}

// These texts are parts of the registry keys as well as log words: changing "Hidl" or "Aidl"
// breaks both look-ups unless the clients register under the new names.
std::string DeviceMgr::ToStr(TYPE type)
{
    switch (type) {
        case HIDL: return "Hidl";
        case AIDL: return "Aidl";
        default: return "Error";
    }
}

}  // namespace KelvoraNative
