// The buffer step's lines carry no tag of their own; their prefix names the flavour's step.
#define LOG_TAG nullptr

#include "camera/BufferRecord.h"

#include <aidlcommonsupport/NativeHandle.h>
#include <cutils/native_handle.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ui/GraphicBufferMapper.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "asset/CommonUtils.h"
#include "base/Log.h"

namespace KelvoraNative {
namespace {

constexpr const char* kAidlLabel = "BufferRecordFromAidl";
constexpr const char* kHidlLabel = "BufferRecordFromHidl";

// The import parameters of a buffer description, whichever flavour's integer types it uses.
struct ImportParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t stride = 0;
    uint64_t usage = 0;
};

// A camera buffer's memory, mapped only when its descriptor cannot be read (a buffer that is only
// mapped); unmapped when it goes.
class BufferMapping {
public:
    BufferMapping(const char* label, buffer_handle_t imported, int fd, int32_t size)
        : label_(label), imported_(imported), fd_(fd), size_(size)
    {
    }
    ~BufferMapping()
    {
        if (base_ != nullptr) {
            munmap(base_, static_cast<size_t>(size_));
        }
    }
    BufferMapping(const BufferMapping&) = delete;
    BufferMapping& operator=(const BufferMapping&) = delete;

    // The buffer's bytes, mapped at the first call; nullptr (with a line) when it cannot be mapped.
    const uint8_t* Bytes()
    {
        if (base_ != nullptr) {
            return static_cast<const uint8_t*>(base_);
        }
        // Populated at once: the whole picture is read right away, and one pass over the pages
        // costs far less than a fault for each of them while it is written out.
        void* base =
            mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
        if (base == MAP_FAILED) {
            char text[128] = {};
            KLOG_AT(ANDROID_LOG_ERROR, label_, "mmap failed - handle:%p fd: %d err: %s",
                    static_cast<const void*>(imported_), fd_, strerror_r(errno, text, sizeof(text)));
            return nullptr;
        }
        base_ = base;
        return static_cast<const uint8_t*>(base_);
    }

private:
    const char* label_;
    buffer_handle_t imported_;
    int fd_;
    int32_t size_;
    void* base_ = nullptr;
};

// Reads the first `length` bytes of the readable descriptor `fd` into `bytes`, going on after a
// short read or an interrupted call; false (with a line, `bytes` emptied) when they cannot be read.
bool ReadFromStart(const char* label, int fd, uint32_t length, std::vector<uint8_t>& bytes)
{
    bytes.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            char text[128] = {};
            KLOG_AT(ANDROID_LOG_ERROR, label, "read of the buffer fd %d failed after %zu of %u bytes: %s", fd, done,
                    length, got == 0 ? "it ended" : strerror_r(errno, text, sizeof(text)));
            bytes.clear();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Writes the JPEG at the start of the imported buffer to `path`, kernel-side from its descriptor
// where the descriptor can be read, else from a mapping; a JPEG that cannot be written is copied
// to `unsaved` (read the same way) when it is given.
bool WriteJpeg(const char* label, buffer_handle_t imported, int32_t size, const std::string& name,
               const std::string& path, std::vector<uint8_t>* unsaved)
{
    const int fd = imported->numFds > 0 ? imported->data[0] : -1;
    BufferMapping mapping(label, imported, fd, size);
    // The blob record is read from the descriptor; a descriptor that cannot be read is mapped, and
    // the whole write then goes through the mapping.
    uint8_t record[8] = {};
    const bool readable = size > static_cast<int32_t>(sizeof(record)) &&
                          pread(fd, record, sizeof(record), size - static_cast<int32_t>(sizeof(record))) ==
                              static_cast<ssize_t>(sizeof(record));
    const uint8_t* base = readable ? nullptr : mapping.Bytes();
    if (!readable && base == nullptr) {
        return false;
    }
    KLOG_AT(ANDROID_LOG_INFO, label, "fileName:%s,  output handle fd:%d, total size: %d", name.c_str(), fd, size);
    const uint32_t jpegSize = readable ? GetJpegSizeFromRecord(record, static_cast<uint64_t>(size))
                                       : GetJpegSize(base, static_cast<uint64_t>(size));
    if (jpegSize == 0) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "get jpeg buffer size fail!");
        return false;
    }
    if (path.empty()) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "no output path for this buffer, nothing written");
        return false;
    }
    const int32_t saved =
        readable ? SaveFdToFile(path.c_str(), fd, jpegSize) : SaveBuffToFile(path.c_str(), base, jpegSize);
    if (saved != 0) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "%s failed", path.c_str());
        if (unsaved != nullptr && readable) {
            ReadFromStart(label, fd, jpegSize, *unsaved);
        } else if (unsaved != nullptr) {
            unsaved->assign(base, base + jpegSize);
        }
        return false;
    }
    KLOG_AT(ANDROID_LOG_INFO, label, "%s ok", path.c_str());
    return true;
}

// Checks the size the sender claims for the imported buffer and writes its JPEG.
bool CheckAndWrite(const char* label, buffer_handle_t imported, int32_t size, const std::string& name,
                   const std::string& path, std::vector<uint8_t>* unsaved)
{
    const int fd = imported->numFds > 0 ? imported->data[0] : -1;
    struct stat info = {};
    // A mapping past the end of the buffer's file faults when it is read, so the size the sender
    // claims must fit the file whenever the file tells its length.
    const bool tooLarge = fstat(fd, &info) == 0 && info.st_size > 0 && size > info.st_size;
    if (size <= 0 || tooLarge) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "invalid buffer size %d for fd %d (%lld bytes)", size, fd,
                static_cast<long long>(info.st_size));
        return false;
    }
    return WriteJpeg(label, imported, size, name, path, unsaved);
}

// Imports `handle` (not taken over), writes its JPEG and frees the imported buffer.
bool ImportAndWrite(const char* label, const native_handle_t* handle, int32_t size, const ImportParams& params,
                    const std::string& name, const std::string& path, std::vector<uint8_t>* unsaved)
{
    buffer_handle_t imported = nullptr;
    android::GraphicBufferMapper& mapper = android::GraphicBufferMapper::get();
    const android::status_t status = handle == nullptr
                                         ? android::BAD_VALUE
                                         : mapper.importBuffer(handle, params.width, params.height, 1,
                                                               static_cast<android::PixelFormat>(params.format),
                                                               params.usage, params.stride, &imported);
    const unsigned numFds = handle == nullptr ? 0U : static_cast<unsigned>(handle->numFds);
    const unsigned numInts = handle == nullptr ? 0U : static_cast<unsigned>(handle->numInts);
    if (status != android::OK || imported == nullptr) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "failed to import graphic buffer!(%u, %u, %u, %u)(%u,%u) ", params.width,
                params.height, params.format, params.stride, numFds, numInts);
        return false;
    }
    KLOG_AT(ANDROID_LOG_ERROR, label, "import graphic buffer!(%u, %u, %u, %u)(%u,%u) ", params.width, params.height,
            params.format, params.stride, numFds, numInts);
    const bool written = CheckAndWrite(label, imported, size, name, path, unsaved);
    mapper.freeBuffer(imported);
    return written;
}

}  // namespace

BufferRecord BufferRecordFromAidl(const aidl::vendor::orvel::hardware::camera::vask::QvOutputBuffer& buffer,
                                  const aidl::vendor::orvel::hardware::camera::vask::QvBufferDesc& desc,
                                  const std::string& name, const std::string& path, bool keepUnsaved)
{
    const ImportParams params{static_cast<uint32_t>(desc.width), static_cast<uint32_t>(desc.height),
                              static_cast<uint32_t>(desc.format), static_cast<uint32_t>(desc.stride),
                              static_cast<uint64_t>(desc.usage)};
    // The duplicate is ours: closed and deleted whatever the import did with it.
    native_handle_t* handle = android::dupFromAidl(buffer.handle);
    BufferRecord record{false, name, {}};
    record.isWritten =
        ImportAndWrite(kAidlLabel, handle, buffer.size, params, name, path, keepUnsaved ? &record.unsaved : nullptr);
    if (handle != nullptr) {
        native_handle_close(handle);
        native_handle_delete(handle);
    }
    return record;
}

BufferRecord BufferRecordFromHidl(const vendor::orvel::hardware::camera::vask::V1_0::QvOutputBuffer& buffer,
                                  const vendor::orvel::hardware::camera::vask::V1_0::QvBufferDesc& desc,
                                  const std::string& name, const std::string& path, bool keepUnsaved)
{
    const ImportParams params{desc.width, desc.height, desc.format, desc.stride, desc.usage};
    BufferRecord record{false, name, {}};
    // The result record owns this handle.
    record.isWritten = ImportAndWrite(kHidlLabel, buffer.handle.getNativeHandle(), buffer.size, params, name, path,
                                      keepUnsaved ? &record.unsaved : nullptr);
    return record;
}

}  // namespace KelvoraNative
