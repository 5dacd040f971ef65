// The base of implementations of IQvCamCfgSvr.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IQvCamCfgSvr.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class BnQvCamCfgSvr : public ::ndk::BnCInterface<IQvCamCfgSvr> {
public:
    BnQvCamCfgSvr() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
