// A camera JPEG buffer in shared memory, as a capture or post-processing service hands it over: a
// memfd of `size` bytes that starts with the JPEG stream and ends with the HAL3 JPEG blob record
// (16-bit id 0x00FF, two bytes of padding, the 32-bit JPEG length). Faults bend one part of that
// layout, for tests of the receiving side. Move-only; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelvoraSim {

enum class BufferFault {
    kNone,
    kJpegLengthTooLarge,    // the blob record's length exceeds the buffer
    kNoBlobRecord,          // the buffer ends in zeros
    kEmptyBufferList,       // the record carries no buffer at all
    kEmptyDescList,         // a buffer, but no description
    kClosedDescriptor,      // the handle's descriptor is closed before sending
    kUnmappableDescriptor,  // the handle's descriptor is a pipe, which cannot be mapped
};

const char* BufferFaultName(BufferFault fault);

class JpegBuffer {
public:
    // A buffer for `jpeg` (with the fault applied to its layout or descriptor); fd() is -1 when the
    // memfd could not be made (logged).
    JpegBuffer(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, BufferFault fault);
    JpegBuffer(const JpegBuffer&) = delete;
    JpegBuffer& operator=(const JpegBuffer&) = delete;
    JpegBuffer(JpegBuffer&& other) noexcept;
    JpegBuffer& operator=(JpegBuffer&& other) noexcept;
    ~JpegBuffer();

    int fd() const { return fd_; }
    // Gives up ownership of the descriptor.
    int release();
    int32_t size() const { return size_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t format() const { return 0x21; }  // HAL_PIXEL_FORMAT_BLOB
    uint32_t stride() const { return static_cast<uint32_t>(size_); }
    uint64_t usage() const { return 0x3; }  // CPU read, often

    // The blob record's size in bytes at the end of every buffer.
    static constexpr int32_t kBlobRecordSize = 8;

private:
    int fd_ = -1;
    int32_t size_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// The JPEG stream that a buffer of `size` bytes at `fd` holds according to its blob record; empty
// when the record is missing or wrong. For tests that read back what a service sent.
std::vector<uint8_t> ReadJpegFromBuffer(int fd, int32_t size);

}  // namespace KelvoraSim
