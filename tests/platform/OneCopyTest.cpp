// The registry, the binder threads and the mapper's import table exist once per process: what the
// test executable registers or imports is seen from a second shared object, and the other way round.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <ui/GraphicBufferMapper.h>

#include "TestServices.h"
#include "kelvora_platform/testing/MapperControl.h"
#include "probe/Probe.h"

namespace kelvora_test {
namespace {

class OneCopyTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPlatform(); }
    void TearDown() override { ResetPlatform(); }
};

TEST_F(OneCopyTest, ServicesRegisteredHereAreFoundFromAnotherSharedObject)
{
    EXPECT_FALSE(ProbeFindsAidlService(AidlVaskInstance().c_str()));
    auto aidl = ::ndk::SharedRefBase::make<AidlTestVask>();
    ASSERT_EQ(AServiceManager_addService(aidl->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
    EXPECT_TRUE(ProbeFindsAidlService(AidlVaskInstance().c_str()));

    ::android::sp<HidlTestVask> hidl = new HidlTestVask();
    ASSERT_EQ(hidl->registerAsService(HidlVaskInstance()), ::android::OK);
    EXPECT_TRUE(ProbeFindsHidlVaskService());
}

TEST_F(OneCopyTest, BuffersImportedThereAreCountedAndFreedHere)
{
    size_t before = kelvora::platform::testing::OutstandingImports();
    int fd = memfd_create("one-copy", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ProbeImportKeep(fd));
    EXPECT_EQ(kelvora::platform::testing::OutstandingImports(), before + 1);
    EXPECT_TRUE(ProbeFreeKept());
    EXPECT_EQ(kelvora::platform::testing::OutstandingImports(), before);
    close(fd);
}

}  // namespace
}  // namespace kelvora_test
