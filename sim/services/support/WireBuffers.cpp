#include "sim/WireBuffers.h"

namespace KelvoraSim {

namespace aidlvask = ::aidl::vendor::orvel::hardware::camera::vask;
namespace hidlvask = ::vendor::orvel::hardware::camera::vask::V1_0;

void FillBuffers(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, BufferFault fault,
                 std::vector<aidlvask::QvOutputBuffer>* buffers, std::vector<aidlvask::QvBufferDesc>* descs)
{
    if (fault == BufferFault::kEmptyBufferList) return;
    JpegBuffer buffer(jpeg, width, height, fault);
    aidlvask::QvOutputBuffer output;
    output.size = buffer.size();
    aidlvask::QvBufferDesc desc{static_cast<int32_t>(buffer.width()), static_cast<int32_t>(buffer.height()),
                                static_cast<int32_t>(buffer.format()), static_cast<int32_t>(buffer.stride()),
                                static_cast<int64_t>(buffer.usage())};
    output.handle.fds.emplace_back(buffer.release());
    buffers->push_back(std::move(output));
    if (fault != BufferFault::kEmptyDescList) descs->push_back(desc);
}

void FillBuffers(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, BufferFault fault,
                 ::android::hardware::hidl_vec<hidlvask::QvOutputBuffer>* buffers,
                 ::android::hardware::hidl_vec<hidlvask::QvBufferDesc>* descs)
{
    if (fault == BufferFault::kEmptyBufferList) return;
    JpegBuffer buffer(jpeg, width, height, fault);
    hidlvask::QvOutputBuffer output;
    output.size = buffer.size();
    hidlvask::QvBufferDesc desc{buffer.width(), buffer.height(), buffer.format(), buffer.stride(), buffer.usage()};
    native_handle_t* handle = native_handle_create(1, 0);
    if (handle != nullptr) {
        handle->data[0] = buffer.release();
        output.handle.setTo(handle, true);  // the record owns the descriptor from here
    }
    *buffers = {output};
    if (fault != BufferFault::kEmptyDescList) *descs = {desc};
}

}  // namespace KelvoraSim
