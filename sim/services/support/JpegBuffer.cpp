#define LOG_TAG "SimJpegBuffer"

#include "sim/JpegBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <android/log.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace KelvoraSim {

namespace {
constexpr uint16_t kJpegBlobId = 0x00FF;
constexpr int32_t kPageSize = 4096;
// A descriptor number that no test process has open, for the closed-descriptor fault: a number
// that was really closed could be reused by the next open and name something unrelated.
constexpr int kClosedFd = 999999;

// Writes the whole range at a fixed offset, going on after short writes and interruptions. A write
// of 0 bytes counts as failure, since repeating it could loop for ever; a `size` of 0 succeeds at
// once.
bool WriteAll(int fd, const void* data, size_t size, off_t offset)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t written = pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}
}  // namespace

const char* BufferFaultName(BufferFault fault)
{
    switch (fault) {
        case BufferFault::kNone: return "none";
        case BufferFault::kJpegLengthTooLarge: return "jpeg length too large";
        case BufferFault::kNoBlobRecord: return "no blob record";
        case BufferFault::kEmptyBufferList: return "empty buffer list";
        case BufferFault::kEmptyDescList: return "empty description list";
        case BufferFault::kClosedDescriptor: return "closed descriptor";
        case BufferFault::kUnmappableDescriptor: return "unmappable descriptor";
    }
    // Reached only by a value outside the enum. The switch has no default, so the compiler can
    // warn when a new fault has no name.
    return "?";
}

JpegBuffer::JpegBuffer(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, BufferFault fault)
    : width_(width), height_(height)
{
    // Room for the stream and the record, rounded up to whole pages as a camera's buffers are.
    int32_t needed = static_cast<int32_t>(jpeg.size()) + kBlobRecordSize;
    // For a 5000-byte JPEG, 5008 bytes are needed, which gives 8192 with the record at 8184. A
    // 4088-byte one fills a single page exactly.
    size_ = (needed + kPageSize - 1) / kPageSize * kPageSize;
    // The size stays that of a real buffer, so the receiver fails only when it maps the pipe's
    // read end.
    if (fault == BufferFault::kUnmappableDescriptor) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pipe failed: %s", strerror(errno));
            return;
        }
        close(fds[1]);
        fd_ = fds[0];
        return;
    }
    fd_ = memfd_create("sim-jpeg-buffer", MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, size_) != 0) {
        // Logged before close, which may change errno.
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "cannot make a %d-byte memfd: %s", size_, strerror(errno));
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return;
    }
    bool ok = WriteAll(fd_, jpeg.data(), jpeg.size(), 0);
    // A memfd grown by ftruncate reads as zeros, so leaving out the record leaves a zero id at the
    // end.
    if (fault != BufferFault::kNoBlobRecord) {
        uint8_t record[kBlobRecordSize] = {};
        uint16_t id = kJpegBlobId;
        // The full size is always 8 more than the room before the record: 8192 where at most 8184
        // fits.
        uint32_t length = fault == BufferFault::kJpegLengthTooLarge ? static_cast<uint32_t>(size_)
                                                                    : static_cast<uint32_t>(jpeg.size());
        memcpy(record, &id, sizeof(id));
        // Bytes 2 and 3 stay zero as padding, so the length starts at offset 4, where the reader
        // looks for it.
        memcpy(record + 4, &length, sizeof(length));
        ok = ok && WriteAll(fd_, record, sizeof(record), size_ - kBlobRecordSize);
    }
    if (!ok) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "cannot fill the buffer: %s", strerror(errno));
    if (fault == BufferFault::kClosedDescriptor) {
        close(fd_);
        // The destructor and move assignment skip this number, because the object no longer owns
        // an open descriptor.
        fd_ = kClosedFd;
    }
}

JpegBuffer::JpegBuffer(JpegBuffer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), width_(other.width_), height_(other.height_)
{
}

JpegBuffer& JpegBuffer::operator=(JpegBuffer&& other) noexcept
{
    // Without this test, assigning an object to itself would close its own descriptor.
    if (this != &other) {
        if (fd_ >= 0 && fd_ != kClosedFd) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

JpegBuffer::~JpegBuffer()
{
    if (fd_ >= 0 && fd_ != kClosedFd) close(fd_);
}

// The size and dimensions stay readable afterwards; the destructor then has nothing to close.
int JpegBuffer::release() { return std::exchange(fd_, -1); }

std::vector<uint8_t> ReadJpegFromBuffer(int fd, int32_t size)
{
    if (fd < 0 || size <= JpegBuffer::kBlobRecordSize) return {};
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    // The pipe and closed-descriptor faults end here.
    if (map == MAP_FAILED) return {};
    const auto* bytes = static_cast<const uint8_t*>(map);
    uint16_t id = 0;
    uint32_t length = 0;
    memcpy(&id, bytes + size - JpegBuffer::kBlobRecordSize, sizeof(id));
    memcpy(&length, bytes + size - JpegBuffer::kBlobRecordSize + 4, sizeof(length));
    std::vector<uint8_t> jpeg;
    // The length is checked before it is used for the copy: in an 8192-byte buffer, 8184 passes
    // and 8192 gives an empty result.
    if (id == kJpegBlobId && length <= static_cast<uint32_t>(size - JpegBuffer::kBlobRecordSize)) {
        jpeg.assign(bytes, bytes + length);
    }
    munmap(map, static_cast<size_t>(size));
    return jpeg;
}

}  // namespace KelvoraSim
