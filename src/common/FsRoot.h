// The process-wide filesystem root that every fixed device path of the library is placed under.
// It starts as the environment variable KELVORA_ROOT (read once, on first use); unset or empty, the
// paths are exactly the device's. Tests and the simulator point it at a temporary directory.
// Thread-safe: SetFsRoot and the path functions may be called from any thread.
#pragma once

#include <string>

namespace KelvoraNative {

// The fixed device paths, before the root is put in front of them.
inline constexpr const char kConfigFilePath[] = "/vendor/odm/etc/camera/kelvora/config.json";
inline constexpr const char kHostDataDir[] = "/data/data/com.lumvex.systemserver/camera";
inline constexpr const char kDocumentsCameraDir[] = "/storage/emulated/0/Documents/camera";
inline constexpr const char kPhotoDir[] = "/storage/emulated/0/DCIM/Camera/";

std::string GetFsRoot();
// Replaces the root for the whole process; an empty root gives the device's paths.
void SetFsRoot(const std::string& root);
// `devicePath` (absolute) with the current root in front of it.
std::string RootedPath(const std::string& devicePath);

inline std::string ConfigFilePath() { return RootedPath(kConfigFilePath); }
inline std::string HostDataDir() { return RootedPath(kHostDataDir); }
inline std::string DocumentsCameraDir() { return RootedPath(kDocumentsCameraDir); }
inline std::string PhotoDir() { return RootedPath(kPhotoDir); }

}  // namespace KelvoraNative
