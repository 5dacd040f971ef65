// Lookups through both flavours' service managers: declared vs registered, bounded waits, and the
// HIDL manager's manifest listing.
#include <gtest/gtest.h>

#include <hidl/ServiceManagement.h>

#include <thread>

#include "TestServices.h"
#include "kelvora_platform/testing/HidlControl.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using namespace std::chrono_literals;
using kelvora::platform::testing::DeclareAidl;
using kelvora::platform::testing::DeclareHidl;
using kelvora::platform::testing::SetServiceWaitBound;

enum class Flavour { kAidl, kHidl };

// Keeps the registered objects of a test alive and looks them up the way clients do.
struct Services {
    // Both objects exist whichever flavour a test uses. They must outlive each thread that
    // registers them, so tests join such threads before this struct goes out of scope.
    std::shared_ptr<AidlTestVask> aidl = ::ndk::SharedRefBase::make<AidlTestVask>();
    ::android::sp<HidlTestVask> hidl = new HidlTestVask();

    void Declare(Flavour flavour)
    {
        if (flavour == Flavour::kAidl) {
            DeclareAidl(AidlVaskInstance());
        } else {
            DeclareHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance());
        }
    }
    // A failed ASSERT here returns from Register only. The calling test goes on and then fails at
    // its lookup as well.
    void Register(Flavour flavour)
    {
        if (flavour == Flavour::kAidl) {
            ASSERT_EQ(AServiceManager_addService(aidl->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
        } else {
            ASSERT_EQ(hidl->registerAsService(HidlVaskInstance()), ::android::OK);
        }
    }
    // Reduces both flavours to one answer, whether a non-null interface came back. Both calls may
    // block up to the bound given to SetServiceWaitBound, so set that first.
    static bool Lookup(Flavour flavour)
    {
        if (flavour == Flavour::kAidl) {
            ::ndk::SpAIBinder binder(AServiceManager_waitForService(AidlVaskInstance().c_str()));
            return aidlvask::IVaskService::fromBinder(binder) != nullptr;
        }
        return hidlvask::IVaskService::getService(HidlVaskInstance()) != nullptr;
    }
};

// One row of the table: what is set up before the lookup, what happens during it, and what it must
// answer. `registerWhileWaiting` needs `declare`, since an undeclared name is answered without a
// wait.
struct WaitCase {
    const char* label;
    bool declare;
    bool registerBefore;
    bool registerWhileWaiting;
    std::chrono::milliseconds bound;
    bool found;
    const char* logLine;  // a line the lookup writes, or nullptr
};

class ServiceWaitTest : public ::testing::TestWithParam<std::tuple<Flavour, WaitCase>> {
protected:
    void SetUp() override
    {
        ResetPlatform();
        // Lines left from an earlier case would satisfy WaitFor or Contains at once, and the
        // registrar thread would then register before this lookup had begun to wait.
        LogCapture::Get().Clear();
    }
    void TearDown() override { ResetPlatform(); }
};

TEST_P(ServiceWaitTest, LookupAnswersAsTheManifestAndRegistrationSay)
{
    const Flavour flavour = std::get<0>(GetParam());
    const WaitCase& c = std::get<1>(GetParam());
    Services services;
    SetServiceWaitBound(c.bound);
    if (c.declare) services.Declare(flavour);
    if (c.registerBefore) services.Register(flavour);
    std::thread registrar;
    if (c.registerWhileWaiting) {
        // Registers only once the lookup has logged that it is waiting, so the service really
        // appears during the wait and not before it. The lambda borrows `services` and `flavour`,
        // hence the join below.
        registrar = std::thread([&] {
            ASSERT_TRUE(LogCapture::Get().WaitFor("waiting up to"));
            services.Register(flavour);
        });
    }
    EXPECT_EQ(Services::Lookup(flavour), c.found) << c.label;
    // Needed before `services` is destroyed, and because destroying a std::thread that is still
    // joinable terminates the process.
    if (registrar.joinable()) registrar.join();
    if (c.logLine != nullptr) {
        EXPECT_TRUE(LogCapture::Get().Contains(c.logLine)) << c.label;
    }
}

// An undeclared name must answer although the bound is far longer than the test may run.
const WaitCase kWaitCases[] = {
    {"undeclared answers at once", false, false, false, 10min, false, "is not declared in the manifest"},
    {"registered without a declaration", false, true, false, 10min, true, nullptr},
    {"declared and registered", true, true, false, 10min, true, nullptr},
    {"declared, registered while waiting", true, false, true, 10min, true, "waiting up to"},
    {"declared but absent until the bound", true, false, false, 20ms, false,
     "giving up (a device would wait without limit)"},
};

// Runs each of the five cases for both flavours, ten tests in all.
INSTANTIATE_TEST_SUITE_P(BothFlavours, ServiceWaitTest,
                         ::testing::Combine(::testing::Values(Flavour::kAidl, Flavour::kHidl),
                                            ::testing::ValuesIn(kWaitCases)),
                         [](const auto& info) {
                             // The last generator varies fastest, so indexes 0 to 4 are AIDL and 5
                             // to 9 are HIDL. Index 7 gives "Hidl2", because 7 % 5 = 2, which is
                             // the "declared and registered" row. Names must be unique and may not
                             // hold spaces, so the labels cannot be used.
                             return std::string(std::get<0>(info.param) == Flavour::kAidl ? "Aidl" : "Hidl") +
                                    std::to_string(info.index % std::size(kWaitCases));
                         });

class HidlManifestTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPlatform(); }
    void TearDown() override { ResetPlatform(); }
};

// Collects the instance names through the HIDL result callback, which runs before the call
// returns, so capturing `names` by reference is sound. An empty result means either no manager or
// no declared instance.
std::vector<std::string> ListManifest(const char* fqName)
{
    auto manager = ::android::hardware::defaultServiceManager1_2();
    std::vector<std::string> names;
    if (manager == nullptr) return names;
    auto ret = manager->listManifestByInterface(fqName, [&](const auto& instances) {
        for (const auto& instance : instances) names.emplace_back(instance);
    });
    EXPECT_TRUE(ret.isOk());
    return names;
}

// Nothing is registered here, so the names can come only from declarations. The other interface
// reuses the instance name "cameravaskservice" and must not add a second entry, and the AIDL
// declaration must not show up either. The comparison also fixes the order.
TEST_F(HidlManifestTest, ListsDeclaredInstancesOfThatInterfaceRegisteredOrNot)
{
    DeclareHidl(hidlvask::IVaskService::descriptor, "cameravaskservice");
    DeclareHidl(hidlvask::IVaskService::descriptor, "second");
    DeclareHidl("vendor.other@1.0::IVaskService", "cameravaskservice");
    DeclareAidl(AidlVaskInstance());
    EXPECT_EQ(ListManifest(hidlvask::IVaskService::descriptor),
              (std::vector<std::string>{"cameravaskservice", "second"}));
    EXPECT_TRUE(ListManifest("vendor.none@1.0::INone").empty());
}

TEST_F(HidlManifestTest, UnavailableManagerIsNull)
{
    kelvora::platform::testing::SetHidlServiceManagerAvailable(false);
    EXPECT_EQ(::android::hardware::defaultServiceManager1_2(), nullptr);
    // Switching the manager back on must make the same call answer again, so the null result is
    // not remembered.
    kelvora::platform::testing::SetHidlServiceManagerAvailable(true);
    EXPECT_NE(::android::hardware::defaultServiceManager1_2(), nullptr);
}

// The bound is ten minutes, so a prompt null answer can come only from the Reset made by the other
// thread. That thread waits for the log line first, so that the reset falls inside the wait.
TEST_F(HidlManifestTest, ResetEndsAWaitInProgress)
{
    Services services;
    services.Declare(Flavour::kHidl);
    SetServiceWaitBound(10min);
    // This fixture does not clear the log in SetUp, and an old "waiting up to" line would let the
    // reset run too early.
    LogCapture::Get().Clear();
    std::thread resetter([] {
        ASSERT_TRUE(LogCapture::Get().WaitFor("waiting up to"));
        kelvora::platform::testing::Reset();
    });
    EXPECT_FALSE(Services::Lookup(Flavour::kHidl));
    resetter.join();
}

}  // namespace
}  // namespace kelvora_test
