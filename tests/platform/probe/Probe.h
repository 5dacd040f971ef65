// A second shared object that reaches the stand-ins on its own, as libkelvora_native does: the
// one-copy tests register in the test executable and look up from here.
#pragma once

#include <cstddef>

extern "C" {
// True when this object's AIDL lookup finds `instance` registered.
bool ProbeFindsAidlService(const char* instance);
// True when this object's HIDL lookup finds the post-processing service "cameravaskservice".
bool ProbeFindsHidlVaskService();
// Imports and keeps one buffer of the descriptor `fd` through this object's mapper.
bool ProbeImportKeep(int fd);
// Frees what ProbeImportKeep kept.
bool ProbeFreeKept();
}
