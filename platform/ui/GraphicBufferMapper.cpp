// Clones native handles and records each clone in one mutex-guarded table for the whole process,
// so that freeBuffer closes only what importBuffer made, and each import just once. An import
// first uses up a set fault, then checks its arguments, clones and records; a free takes the entry
// out first and closes afterwards. The testing functions at the end work on the same table, so a
// fault they set hits the next import of whichever thread comes first.
#define LOG_TAG "GraphicBufferMapper"

#include <ui/GraphicBufferMapper.h>

#include <fcntl.h>

#include <new>
#include <set>

#include "base/Log.h"
#include "base/Mutex.h"
#include "kelvora_platform/testing/MapperControl.h"

namespace android {

namespace {

// The handles that importBuffer made and freeBuffer has not freed yet.
class ImportTable {
public:
    static ImportTable& Get()
    {
        static ImportTable* table = new ImportTable();  // never destroyed
        return *table;
    }
    void Add(buffer_handle_t handle)
    {
        KelvoraNative::MutexLock lock(mutex_);
        imported_.insert(handle);
    }
    // Looking up and erasing are one step under the lock: when two threads free the same handle,
    // one gets true and the other false, so its descriptors are not closed twice.
    bool Remove(buffer_handle_t handle)
    {
        KelvoraNative::MutexLock lock(mutex_);
        return imported_.erase(handle) > 0;
    }
    size_t Size()
    {
        KelvoraNative::MutexLock lock(mutex_);
        return imported_.size();
    }
    // Reads and clears under one lock, so one SetFault fails at most one import.
    status_t TakeFault()
    {
        KelvoraNative::MutexLock lock(mutex_);
        status_t fault = fault_;
        fault_ = OK;
        return fault;
    }
    void SetFault(status_t fault)
    {
        KelvoraNative::MutexLock lock(mutex_);
        fault_ = fault;
    }

private:
    KelvoraNative::Mutex mutex_;
    std::set<buffer_handle_t> imported_ GUARDED_BY(mutex_);
    status_t fault_ GUARDED_BY(mutex_) = OK;
};

}  // namespace

GraphicBufferMapper& GraphicBufferMapper::get()
{
    static GraphicBufferMapper* mapper = new GraphicBufferMapper();  // never destroyed
    return *mapper;
}

status_t GraphicBufferMapper::importBuffer(const native_handle_t* rawHandle, uint32_t width, uint32_t height,
                                           uint32_t layerCount, PixelFormat format, uint64_t usage, uint32_t stride,
                                           buffer_handle_t* outHandle)
{
    // The fault is taken before the arguments are checked, so a call with a null handle uses it up
    // too.
    if (status_t fault = ImportTable::Get().TakeFault(); fault != OK) {
        KLOGE("importBuffer fails as set for testing: %d", fault);
        return fault;
    }
    if (rawHandle == nullptr || outHandle == nullptr) {
        KLOGE("importBuffer: null %s", rawHandle == nullptr ? "handle" : "output");
        return BAD_VALUE;
    }
    if (rawHandle->numFds < 1) {
        KLOGE("importBuffer: handle %p has no file descriptor", static_cast<const void*>(rawHandle));
        return BAD_VALUE;
    }
    // The first numFds entries of data are descriptors and plain integers follow, so the loop must
    // stop at numFds.
    for (int i = 0; i < rawHandle->numFds; ++i) {
        if (fcntl(rawHandle->data[i], F_GETFD) == -1) {
            KLOGE("importBuffer: descriptor %d of handle %p is not open", rawHandle->data[i],
                  static_cast<const void*>(rawHandle));
            return BAD_VALUE;
        }
    }
    native_handle_t* imported = native_handle_clone(rawHandle);
    if (imported == nullptr) {
        KLOGE("importBuffer: cannot clone handle %p", static_cast<const void*>(rawHandle));
        return NO_MEMORY;
    }
    ImportTable::Get().Add(imported);
    // Size, format, usage and stride go into this line only; they are not checked against the
    // handle.
    KLOGD("imported %p as %p (%ux%u, %u layer(s), format %d, usage 0x%llx, stride %u)",
          static_cast<const void*>(rawHandle), static_cast<const void*>(imported), width, height, layerCount, format,
          static_cast<unsigned long long>(usage), stride);
    *outHandle = imported;
    return OK;
}

status_t GraphicBufferMapper::freeBuffer(buffer_handle_t handle)
{
    // The entry goes before the memory does. Once deleted, the address can come back from another
    // thread's import, and a later erase would drop that import's entry.
    if (handle == nullptr || !ImportTable::Get().Remove(handle)) {
        KLOGE("freeBuffer: %p was not imported", static_cast<const void*>(handle));
        return BAD_VALUE;
    }
    native_handle_t* owned = const_cast<native_handle_t*>(handle);
    // Closing reads the descriptors out of the handle, so it has to come before the delete.
    native_handle_close(owned);
    native_handle_delete(owned);
    return OK;
}

}  // namespace android

namespace kelvora::platform::testing {

size_t OutstandingImports() { return android::ImportTable::Get().Size(); }
void FailNextImport(android::status_t error) { android::ImportTable::Get().SetFault(error); }
void ResetMapperFaults() { android::ImportTable::Get().SetFault(android::OK); }

}  // namespace kelvora::platform::testing
