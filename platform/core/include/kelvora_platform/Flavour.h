// The two binder flavours whose services share the in-process service manager.
#pragma once

namespace kelvora::platform {

enum class Flavour { kAidl, kHidl };

inline const char* FlavourName(Flavour flavour) { return flavour == Flavour::kAidl ? "aidl" : "hidl"; }

}  // namespace kelvora::platform
