// The graphic buffer mapper over real memfd buffers: import, map, read the blob record back, free;
// refused handles; leaks counted; dupFromAidl.
#include <gtest/gtest.h>

#include <aidlcommonsupport/NativeHandle.h>
#include <ui/GraphicBufferMapper.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "kelvora_platform/testing/MapperControl.h"
#include "sim/JpegBuffer.h"
#include "sim/JpegPicture.h"

namespace kelvora_test {
namespace {

using android::GraphicBufferMapper;
using kelvora::platform::testing::OutstandingImports;

// The handle takes over the descriptor: after this the caller must not close `fd` itself but pass
// the handle to DeleteHandle.
native_handle_t* HandleOf(int fd)
{
    native_handle_t* handle = native_handle_create(1, 0);
    handle->data[0] = fd;
    return handle;
}

// native_handle_close closes the descriptors and native_handle_delete frees only the memory, so
// the close must come first or the descriptors leak.
void DeleteHandle(native_handle_t* handle)
{
    native_handle_close(handle);
    native_handle_delete(handle);
}

// Compares with the count taken at the start rather than with zero, so an import left over from
// elsewhere in the process does not fail these tests.
class MapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvora::platform::testing::ResetMapperFaults();
        before = OutstandingImports();
    }
    void TearDown() override { EXPECT_EQ(OutstandingImports(), before) << "imports leaked"; }
    size_t before = 0;
};

TEST_F(MapperTest, ImportedMemfdMapsAndItsBlobRecordReadsBack)
{
    std::vector<uint8_t> jpeg = KelvoraSim::MakeJpeg(64, 48, false);
    ASSERT_FALSE(jpeg.empty());
    KelvoraSim::JpegBuffer buffer(jpeg, 64, 48, KelvoraSim::BufferFault::kNone);
    // release() hands the descriptor to the handle; `buffer` is used from here on only for its
    // size and format data.
    native_handle_t* raw = HandleOf(buffer.release());
    buffer_handle_t imported = nullptr;
    ASSERT_EQ(GraphicBufferMapper::get().importBuffer(raw, 64, 48, 1, buffer.format(), buffer.usage(), buffer.stride(),
                                                      &imported),
              android::OK);
    EXPECT_EQ(OutstandingImports(), before + 1);
    DeleteHandle(raw);  // the import owns its own descriptors

    // `raw` is already closed, so this mapping works only if the import holds a descriptor of its
    // own.
    void* map =
        mmap(nullptr, static_cast<size_t>(buffer.size()), PROT_READ | PROT_WRITE, MAP_SHARED, imported->data[0], 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto* bytes = static_cast<const uint8_t*>(map);
    uint16_t id = 0;
    uint32_t length = 0;
    // The record fills the last 8 bytes: a 16-bit id at size - 8 and a 32-bit length at size - 4.
    // In a buffer of 4096 bytes they would sit at 4088 and 4092. memcpy avoids any demand on
    // alignment.
    memcpy(&id, bytes + buffer.size() - 8, sizeof(id));
    memcpy(&length, bytes + buffer.size() - 4, sizeof(length));
    EXPECT_EQ(id, 0x00FF);
    // Stops the test on a mismatch, because the next line reads `length` bytes from the map.
    ASSERT_EQ(length, jpeg.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), jpeg);
    munmap(map, static_cast<size_t>(buffer.size()));

    EXPECT_EQ(GraphicBufferMapper::get().freeBuffer(imported), android::OK);
    EXPECT_EQ(GraphicBufferMapper::get().freeBuffer(imported), android::BAD_VALUE);  // already freed
}

TEST_F(MapperTest, RefusesHandlesItCannotImport)
{
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    close(pipeFds[1]);
    // Opened and closed at once to get a number that no longer names an open descriptor. The pipe
    // is made earlier, since a descriptor opened after the close could take that number.
    int closedFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closedFd);
    native_handle_t* noFds = native_handle_create(0, 1);
    native_handle_t* closed = native_handle_create(1, 0);
    closed->data[0] = closedFd;
    native_handle_t* pipeHandle = HandleOf(pipeFds[0]);

    struct Case {
        const char* label;
        const native_handle_t* handle;
        android::status_t expected;
    };
    const Case cases[] = {
        {"null handle", nullptr, android::BAD_VALUE},
        {"no descriptor", noFds, android::BAD_VALUE},
        {"closed descriptor", closed, android::BAD_VALUE},
        {"a pipe imports (mapping it fails later)", pipeHandle, android::OK},
    };
    for (const Case& c : cases) {
        buffer_handle_t imported = nullptr;
        EXPECT_EQ(GraphicBufferMapper::get().importBuffer(c.handle, 1, 1, 1, 0x21, 0, 1, &imported), c.expected)
            << c.label;
        // A refused import leaves the output null and has nothing to free; only the pipe row goes
        // further.
        if (imported == nullptr) continue;
        EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, imported->data[0], 0), MAP_FAILED) << c.label;
        EXPECT_EQ(GraphicBufferMapper::get().freeBuffer(imported), android::OK);
    }
    // These two are freed without a close: one has no descriptors and the other holds a number
    // that is already closed.
    native_handle_delete(noFds);
    native_handle_delete(closed);
    DeleteHandle(pipeHandle);
}

TEST_F(MapperTest, InjectedFailureAndUnknownHandles)
{
    int fd = memfd_create("mapper-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    native_handle_t* raw = HandleOf(fd);
    // The memfd is a good descriptor, so the failure below can come only from this switch.
    kelvora::platform::testing::FailNextImport(android::NO_MEMORY);
    buffer_handle_t imported = nullptr;
    EXPECT_EQ(GraphicBufferMapper::get().importBuffer(raw, 1, 1, 1, 0x21, 0, 1, &imported), android::NO_MEMORY);
    EXPECT_EQ(GraphicBufferMapper::get().freeBuffer(raw), android::BAD_VALUE);  // never imported
    EXPECT_EQ(GraphicBufferMapper::get().freeBuffer(nullptr), android::BAD_VALUE);
    DeleteHandle(raw);
}

TEST(DupFromAidlTest, DuplicatesEachDescriptorAndCopiesInts)
{
    aidl::android::hardware::common::NativeHandle handle;
    // The AIDL handle closes its own descriptor when it goes out of scope, so the copy needs a
    // different number or one would be closed twice.
    handle.fds.emplace_back(memfd_create("dup-test", MFD_CLOEXEC));
    handle.ints = {5, 6};
    native_handle_t* dup = android::dupFromAidl(handle);
    ASSERT_NE(dup, nullptr);
    ASSERT_EQ(dup->numFds, 1);
    ASSERT_EQ(dup->numInts, 2);
    EXPECT_NE(dup->data[0], handle.fds[0].get());
    EXPECT_TRUE(fcntl(dup->data[0], F_GETFD) & FD_CLOEXEC);
    // In a native handle the ints follow the descriptors in `data`: with one descriptor at index
    // 0, the ints 5 and 6 land at 1 and 2.
    EXPECT_EQ(dup->data[1], 5);
    EXPECT_EQ(dup->data[2], 6);
    DeleteHandle(dup);

    aidl::android::hardware::common::NativeHandle closed;
    // One descriptor that cannot be duplicated makes the whole result null, so there is nothing to
    // delete.
    closed.fds.emplace_back(-1);
    EXPECT_EQ(android::dupFromAidl(closed), nullptr);
}

}  // namespace
}  // namespace kelvora_test
