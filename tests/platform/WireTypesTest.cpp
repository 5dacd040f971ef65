// HIDL Return's abort on an unchecked failure, the text forms of the wire enumerations in both
// flavours, and the value types that the records use.
#include <gtest/gtest.h>

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/AssetInfo.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/PreloStatus.h>
#include <aidl/vendor/orvel/hardware/camera/vask/PostProcStatus.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/types.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

#include <fcntl.h>
#include <unistd.h>

namespace kelvora_test {
namespace {

using ::android::hardware::Return;
using ::android::hardware::Status;

// The Status converts to a failed Return, so each call yields a fresh failure that nobody has
// checked yet.
Return<int32_t> DeadCall() { return Status::fromStatusT(::android::DEAD_OBJECT); }

// Covers two ways to ignore a failure: dropping the Return, which aborts in its destructor, and
// converting it to its value, which aborts at the read. The different messages tell the two apart.
TEST(HidlReturnDeathTest, UncheckedFailureAbortsWhenDestroyed)
{
    // This style runs the test program afresh for the child instead of only forking, which matters
    // when other threads may exist in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ DeadCall(); }, "unchecked failed Return destroyed");
    EXPECT_DEATH(
        {
            int32_t value = DeadCall();
            (void)value;
        },
        "value of a failed Return read");
}

// Each Return here is destroyed at the end of the test, so one that still counted as unchecked
// would abort the whole test program and not just fail an expectation.
TEST(HidlReturnTest, CheckedFailureAndOkValuesDoNotAbort)
{
    Return<int32_t> failed = DeadCall();
    // Asking for the kind of failure counts as the check; withDefault then gives its argument, 4,
    // in place of the missing value.
    EXPECT_TRUE(failed.isDeadObject());
    EXPECT_EQ(failed.withDefault(4), 4);
    Return<int32_t> ok = 9;
    EXPECT_EQ(static_cast<int32_t>(ok), 9);
    Return<void> moved = Status::fromStatusT(::android::UNKNOWN_ERROR);
    // `moved` is never checked itself, so its destructor must stay quiet after the move, and the
    // isOk below settles the failure for `target`.
    Return<void> target = std::move(moved);  // the duty to check moves along
    EXPECT_FALSE(target.isOk());
}

TEST(WireEnumTextTest, NamesElseDecimalForAidlAndHexForHidl)
{
    namespace acfg = ::aidl::vendor::orvel::hardware::camera::cfgsvr;
    namespace avask = ::aidl::vendor::orvel::hardware::camera::vask;
    namespace hcfg = ::vendor::orvel::hardware::camera::cfgsvr::V1_4;
    namespace hvask = ::vendor::orvel::hardware::camera::vask::V1_0;
    // Holds the texts already converted, because the two flavours' enumerations are separate C++
    // types and could not share one field.
    struct Case {
        std::string aidl;
        std::string hidl;
        const char* expectedAidl;
        const char* expectedHidl;
    };
    // A known value gives its name in both flavours. An unknown one gives signed decimal for AIDL
    // and the 32-bit pattern in hex for HIDL: 30 becomes "30" and "0x1e", and -1 becomes "-1" and
    // "0xffffffff".
    const Case cases[] = {
        {toString(acfg::PreloStatus::HALCameraOpen), toString(hcfg::PreloStatus::HALCameraOpen), "HALCameraOpen",
         "HALCameraOpen"},
        {toString(static_cast<acfg::PreloStatus>(7)), toString(static_cast<hcfg::PreloStatus>(7)), "7", "0x7"},
        {toString(acfg::CaptureStatus::RET_ERR_SER_INVALID_JPEGNAME),
         toString(hcfg::CaptureStatus::RET_ERR_SER_INVALID_JPEGNAME), "RET_ERR_SER_INVALID_JPEGNAME",
         "RET_ERR_SER_INVALID_JPEGNAME"},
        {toString(acfg::AssetKind::RealJpeg), toString(hcfg::AssetKind::RealJpeg), "RealJpeg", "RealJpeg"},
        {toString(acfg::AssetSource::VASK), toString(hcfg::AssetSource::VASK), "VASK", "VASK"},
        {toString(avask::PostProcStatus::KS_INVALID), toString(hvask::PostProcStatus::KS_INVALID), "KS_INVALID",
         "KS_INVALID"},
        {toString(static_cast<avask::PostProcStatus>(30)), toString(static_cast<hvask::PostProcStatus>(30)), "30",
         "0x1e"},
        {toString(static_cast<avask::PostProcStatus>(-1)), toString(static_cast<hvask::PostProcStatus>(-1)), "-1",
         "0xffffffff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.aidl, c.expectedAidl);
        EXPECT_EQ(c.hidl, c.expectedHidl);
    }
    EXPECT_EQ(toString(acfg::AssetCategory::Aigc), "Aigc");
    EXPECT_EQ(::android::hardware::details::toHexString(7), "0x7");
    EXPECT_EQ(::android::hardware::details::toHexString(30), "0x1e");
    // Passing false as the second argument leaves out the "0x" prefix.
    EXPECT_EQ(::android::hardware::details::toHexString(30, false), "1e");
}

// The inner block destroys both the borrowing handle and its copy before the descriptor is tested
// again, so a wrong close by either one would show up there.
TEST(HidlHandleTest, CopyClonesAndOwnsWhileTheOriginalOnlyBorrows)
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    native_handle_t* raw = native_handle_create(1, 1);
    raw->data[0] = fd;
    raw->data[1] = 42;
    {
        ::android::hardware::hidl_handle borrowed(raw);
        ::android::hardware::hidl_handle copy(borrowed);
        // Stops here on null, since the lines below read through the copy.
        ASSERT_NE(copy.getNativeHandle(), nullptr);
        EXPECT_NE(copy.getNativeHandle(), raw);
        // The copy must hold a duplicate, because it closes its descriptor when destroyed. The int
        // at data[1], after the one descriptor, is copied by value.
        EXPECT_NE(copy->data[0], fd);
        EXPECT_EQ(copy->data[1], 42);
    }
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // the borrowed handle left the original open
    // `raw` still owns the descriptor after both wrappers are gone, so the test must close and
    // free it itself.
    native_handle_close(raw);
    native_handle_delete(raw);
}

}  // namespace
}  // namespace kelvora_test
