// The binder flavour a simulated service is published in.
#pragma once

namespace KelvoraSim {

enum class SimFlavour { kAidl, kHidl };

inline const char* SimFlavourName(SimFlavour flavour) { return flavour == SimFlavour::kAidl ? "aidl" : "hidl"; }

}  // namespace KelvoraSim
