/*
 * Builds deep copies of records whose descriptors are move-only, so the records cannot simply be
 * assigned. The record overloads delegate their buffers to the vector overload, which delegates
 * each handle to the first overload, the one place where descriptors are duplicated. Fields are
 * copied one by one, so a field added to a record keeps its default in the copy until it is added
 * here too.
 */
#include "Marshal.h"

namespace aidl::vendor::orvel::hardware::camera::marshal {

::aidl::android::hardware::common::NativeHandle Copy(const ::aidl::android::hardware::common::NativeHandle& handle)
{
    ::aidl::android::hardware::common::NativeHandle copy;
    // A failed duplicate still takes its slot, so descriptor positions match the source.
    for (const auto& fd : handle.fds) copy.fds.push_back(fd.dup());
    copy.ints = handle.ints;
    return copy;
}

std::vector<vask::QvOutputBuffer> Copy(const std::vector<vask::QvOutputBuffer>& buffers)
{
    std::vector<vask::QvOutputBuffer> copy;
    copy.reserve(buffers.size());
    for (const auto& buffer : buffers) {
        vask::QvOutputBuffer item;
        item.handle = Copy(buffer.handle);
        item.size = buffer.size;
        // Moved because the item owns descriptors and cannot be copied.
        copy.push_back(std::move(item));
    }
    return copy;
}

cfgsvr::AssetInfo Copy(const cfgsvr::AssetInfo& info)
{
    cfgsvr::AssetInfo copy;
    copy.id = info.id;
    copy.createTime = info.createTime;
    copy.source = info.source;
    copy.status = info.status;
    copy.kind = info.kind;
    copy.buffers = Copy(info.buffers);
    copy.bufferDescs = info.bufferDescs;
    copy.name = info.name;
    copy.category = info.category;
    copy.doublePublish = info.doublePublish;
    return copy;
}

vask::QvPostProcResult Copy(const vask::QvPostProcResult& result)
{
    vask::QvPostProcResult copy;
    copy.buffers = Copy(result.buffers);
    copy.bufferDescs = result.bufferDescs;
    copy.jobId = result.jobId;
    copy.kStatus = result.kStatus;
    copy.name = result.name;
    return copy;
}

}  // namespace aidl::vendor::orvel::hardware::camera::marshal
