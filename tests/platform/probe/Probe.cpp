/*
 * Runs service lookups and buffer imports from inside this shared object and reduces each to a
 * bool, keeping one imported handle between ProbeImportKeep and ProbeFreeKept.
 */
#include "Probe.h"

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <ui/GraphicBufferMapper.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

namespace {
// Room for one handle only: free it before importing again, or the earlier one is lost.
buffer_handle_t g_kept = nullptr;
}  // namespace

bool ProbeFindsAidlService(const char* instance)
{
    ndk::SpAIBinder binder(AServiceManager_checkService(instance));
    return binder.get() != nullptr;
}

bool ProbeFindsHidlVaskService()
{
    return vendor::orvel::hardware::camera::vask::V1_0::IVaskService::getService("cameravaskservice") != nullptr;
}

bool ProbeImportKeep(int fd)
{
    native_handle_t* raw = native_handle_create(1, 0);
    raw->data[0] = fd;
    bool ok = android::GraphicBufferMapper::get().importBuffer(raw, 1, 1, 1, 0x21, 0, 1, &g_kept) == android::OK;
    native_handle_delete(raw);  // the caller keeps its descriptor
    return ok;
}

bool ProbeFreeKept() { return android::GraphicBufferMapper::get().freeBuffer(g_kept) == android::OK; }
