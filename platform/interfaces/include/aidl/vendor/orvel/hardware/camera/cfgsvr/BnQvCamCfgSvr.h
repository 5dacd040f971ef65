// The base of implementations of IQvCamCfgSvr.
#pragma once

#include <android/binder_interface_utils.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IQvCamCfgSvr.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class BnQvCamCfgSvr : public ::ndk::BnCInterface<IQvCamCfgSvr> {
public:
    BnQvCamCfgSvr() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
