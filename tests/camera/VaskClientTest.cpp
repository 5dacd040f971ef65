// Both flavours of the post-processing client and listener against fake services registered through
// the stand-in service managers: request codes, call outcomes, registration, the death link, and
// every path of a result down to the file on disk. One body per case runs over both flavours.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "VaskServiceFakes.h"
#include "camera/DeviceFactory.h"
#include "camera/PreloAidlClient.h"
#include "camera/VaskAidlClient.h"
#include "camera/VaskHidlClient.h"
#include "common/Singleton.h"
#include "kelvora_platform/testing/MapperControl.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;
using kelvora_test::ResultShape;
using kelvora_test::VaskServiceFake;
namespace control = kelvora::platform::testing;

namespace {

// Stands for the image generator behind ImageGeneratorCB: records results and deaths, answers the
// cancel query and hands out the output path.
struct GeneratorRecorder {
    // Guards the fields below, which the callbacks touch on whichever thread delivers a result or
    // a death. It is not recursive, so a test must not hold it while it makes the service send.
    std::mutex mutex;
    std::vector<std::pair<ProcessResult, std::string>> results;
    int deaths = 0;
    bool cancelled = false;
    std::string path;
    std::shared_ptr<ImageGeneratorCB> cb = std::make_shared<ImageGeneratorCB>();

    // The callbacks capture this, so the recorder must stay at its address and outlive each use of
    // the record. The fixture keeps it as a member declared before the client, which is therefore
    // destroyed first.
    GeneratorRecorder()
    {
        cb->isAssetCancel = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return cancelled;
        };
        cb->notifyResult = [this](ProcessResult result, const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            results.emplace_back(result, name);
        };
        cb->handleServiceDead = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++deaths;
        };
        cb->generateAssetPath = [this](const std::string&, std::string& out) {
            std::lock_guard<std::mutex> lock(mutex);
            out = path;
        };
    }
    std::vector<std::pair<ProcessResult, std::string>> Results()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    int Deaths()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deaths;
    }
};

// Reads in binary so that JPEG bytes compare unchanged. A file that cannot be opened gives an
// empty string, not an error, which is why the caller checks existence separately.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs each case once per flavour, with the parameter string choosing the fake service, which in
// turn makes the matching client. The service starts unregistered, so a test can look at the
// client before Connect.
class VaskClientTest : public ::testing::TestWithParam<std::string> {
protected:
    VaskClientTest() : service(VaskServiceFake::Make(GetParam()))
    {
        control::Reset();
        control::SetServiceWaitBound(std::chrono::milliseconds(200));
        client = service->MakeClient();
        // The record is handed over before any connect, because registration with the service
        // fails without one.
        client->RegisterListener(generator.cb);
        generator.path = (root.Path() / "IMG_1.jpg").string();
        // Cleared last, so that lines written during set-up cannot satisfy a test's log checks.
        LogCapture::Get().Clear();
    }
    ~VaskClientTest() override
    {
        // Waits for deliveries under way, since they can still call into the client and the
        // recorder that are about to go.
        EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
        client.reset();
        control::Reset();
    }
    // Looks the service up before registering the callback with it; the second step needs the
    // proxy from the first. A failed ASSERT returns only from this helper, so the calling test
    // runs on.
    void Connect()
    {
        service->Register();
        ASSERT_TRUE(client->GetService());
        ASSERT_TRUE(client->ConnectService());
    }

    kelvora_test::TempRoot root;
    std::unique_ptr<VaskServiceFake> service;
    GeneratorRecorder generator;
    std::shared_ptr<IVaskClient> client;
};

TEST(VaskClientRegistration, OneClientOfEachFlavourIsRegisteredAtLoad)
{
    DeviceFactory& factory = Singleton<DeviceFactory>::instance();
    // The cast gives null both for an absent client and for one of another type, so a single check
    // covers both.
    EXPECT_NE(dynamic_cast<VaskAidlClient*>(factory.FindVaskClient("VaskAidlClient").get()), nullptr);
    EXPECT_NE(dynamic_cast<VaskHidlClient*>(factory.FindVaskClient("VaskHidlClient").get()), nullptr);
}

// The parameter also serves as the test name's suffix, as in
// Flavours/VaskClientTest.ListenerPaths/Aidl, so it may hold only characters that are valid there.
INSTANTIATE_TEST_SUITE_P(Flavours, VaskClientTest, ::testing::Values("Aidl", "Hidl"),
                         [](const auto& info) { return info.param; });

TEST_P(VaskClientTest, TasksAndPrioritiesTravelAsTheirCodes)
{
    Connect();
    struct Case {
        VaskTask task;
        AssetPriority priority;
        int32_t taskCode;
        int32_t priorityCode;
    };
    // Expected codes are written as plain numbers so that a changed mapping shows up here. Values
    // without a code of their own fall back to 0: TASK_ABORT and TASK_DELETE_ALL arrive as task 0,
    // and the out-of-range 42 arrives as 0 for both task and priority.
    const std::vector<Case> cases = {
        {VaskTask::TASK_START, static_cast<AssetPriority>(0), 2, 0},
        {VaskTask::TASK_PROCESS, AssetPriority::REGULAR_SPEED, 3, 2},
        {VaskTask::TASK_STOP, AssetPriority::MIDDLE_SPEED, 5, 1},
        {VaskTask::TASK_DELETE, AssetPriority::HIGH_SPEED, 6, 0},
        {VaskTask::TASK_ABORT, AssetPriority::REGULAR_SPEED, 0, 2},
        {VaskTask::TASK_DELETE_ALL, AssetPriority::REGULAR_SPEED, 0, 2},
        {static_cast<VaskTask>(42), static_cast<AssetPriority>(42), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client->TriggerVaskProcess(c.task, "IMG_1", c.priority), VaskResult::SUCCESS);
    }
    const auto seen = service->Requests();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].task, cases[i].taskCode) << i;
        EXPECT_EQ(seen[i].priority, cases[i].priorityCode) << i;
        EXPECT_EQ(seen[i].name, "IMG_1");
    }
}

// Takes one client through three states: no proxy yet, a live service that answers with an error
// code, and a dead service. Only an answer from the service counts as FAIL; a call that cannot be
// delivered is COMM_FAIL.
TEST_P(VaskClientTest, RefusedIsFailAndUnreachableIsCommFail)
{
    EXPECT_EQ(client->TriggerVaskProcess(VaskTask::TASK_PROCESS, "IMG_1", AssetPriority::REGULAR_SPEED),
              VaskResult::COMM_FAIL);
    EXPECT_FALSE(client->AbortVaskProcess());
    Connect();
    // Any refusal code would serve here; the call itself is still delivered, so the result is FAIL
    // and the abort below still succeeds.
    service->SetCode(5);
    EXPECT_EQ(client->TriggerVaskProcess(VaskTask::TASK_PROCESS, "IMG_1", AssetPriority::REGULAR_SPEED),
              VaskResult::FAIL);
    EXPECT_TRUE(LogCapture::Get().Contains("result FAIL"));
    EXPECT_TRUE(client->AbortVaskProcess());
    client->ClearVaskSerializeFile();
    EXPECT_EQ(service->Aborts(), 1);
    EXPECT_EQ(service->Clears(), 1);

    service->Kill();
    EXPECT_EQ(client->TriggerVaskProcess(VaskTask::TASK_PROCESS, "IMG_1", AssetPriority::REGULAR_SPEED),
              VaskResult::COMM_FAIL);
    EXPECT_FALSE(client->AbortVaskProcess());
    // A release drops only the proxy.
    client->ReleaseService();
    EXPECT_EQ(client->TriggerVaskProcess(VaskTask::TASK_STOP, "", AssetPriority::REGULAR_SPEED), VaskResult::COMM_FAIL);
}

// Removes one precondition at a time: first there is no proxy, then a proxy but a null record, and
// finally both are present.
TEST_P(VaskClientTest, RegistrationNeedsServiceAndRecord)
{
    EXPECT_FALSE(client->RegisterServiceCallback());
    EXPECT_TRUE(LogCapture::Get().Contains("vaskService is nullptr"));
    service->Register();
    ASSERT_TRUE(client->GetService());
    client->RegisterListener(nullptr);
    EXPECT_FALSE(client->ConnectService());
    EXPECT_TRUE(LogCapture::Get().Contains("ImageGeneratorCB is nullptr"));
    EXPECT_TRUE(LogCapture::Get().Contains("[VaskService] register service callback failed"));
    client->RegisterListener(generator.cb);
    EXPECT_TRUE(client->ConnectService());
    EXPECT_TRUE(client->ConnectService());
    // Only the two successful connects reached the service. The attempts without a proxy or a
    // record were turned away in the client, and connecting again registers again.
    EXPECT_EQ(service->Registrations(), 2);
}

// Declared but not registered: the lookup answers at once (a device's waiting lookup would last
// until the service comes; the stand-in's bound here is two minutes), and a later one finds it.
TEST_P(VaskClientTest, AbsentServiceIsReportedWithoutWaiting)
{
    control::SetServiceWaitBound(std::chrono::seconds(120));
    service->Declare();
    // The lookup runs on its own thread so the test can time it. The 30 seconds allowed here are
    // well under the 120-second bound, so a lookup that waited would be caught. If the assertion
    // fails, the future's destructor still blocks until the lookup returns.
    auto obtained = std::async(std::launch::async, [this] { return client->GetService(); });
    ASSERT_EQ(obtained.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the lookup waited";
    EXPECT_FALSE(obtained.get());
    const char* line = GetParam() == "Aidl" ? "[VaskService] get vask service Failed" : "[VaskService] get vask Failed";
    EXPECT_TRUE(LogCapture::Get().Contains(line));
    EXPECT_FALSE(LogCapture::Get().Contains("waiting up to"));
    EXPECT_FALSE(client->ConnectService());
    service->Register();
    EXPECT_TRUE(client->GetService());
}

// The failure is armed for one link only, so the second GetService shows that a failed attempt
// does not stop a later one from succeeding.
TEST_P(VaskClientTest, FailedDeathLinkFailsGetService)
{
    service->Register();
    service->FailNextLink();
    EXPECT_FALSE(client->GetService());
    EXPECT_TRUE(LogCapture::Get().Contains("[VaskService]  linkToDeath failed"));
    EXPECT_TRUE(client->GetService());
}

TEST_P(VaskClientTest, DeathReachesTheRecordOnce)
{
    Connect();
    service->Kill();
    ASSERT_TRUE(LogCapture::Get().WaitFor("[VaskService] deal service died"));
    // The log line shows that the first notice arrived; waiting for idle lets a duplicate land as
    // well, so that the count below would show it.
    EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
    EXPECT_EQ(generator.Deaths(), 1);
}

TEST_P(VaskClientTest, ReplacedDeathLinkDoesNotFire)
{
    Connect();
    ASSERT_TRUE(client->GetService());  // links again, dropping the first link
    service->Kill();
    ASSERT_TRUE(LogCapture::Get().WaitFor("[VaskService] deal service died"));
    EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
    // Two links were made on the same service. Had the first stayed active, the kill would have
    // been reported twice and the count would be 2.
    EXPECT_EQ(generator.Deaths(), 1);
}

// The NDK death callbacks of both AIDL clients given cookies that name no live client: the address
// of a destroyed client (what a cookie once was) and a null one. Nothing is reached.
TEST(AidlDeathCookie, CookieNamingNoLiveClientReachesNothing)
{
    // Kept as untyped addresses because the clients are destroyed at the end of the block; the
    // values serve only as cookies and are not dereferenced here.
    void* goneVask = nullptr;
    void* gonePrelo = nullptr;
    {
        auto vask = std::make_unique<VaskAidlClient>();
        auto prelo = std::make_unique<PreloAidlClient>();
        goneVask = vask.get();
        gonePrelo = prelo.get();
    }
    LogCapture::Get().Clear();
    for (void* cookie : {goneVask, static_cast<void*>(nullptr)}) {
        VaskAidlClient::ServiceDied(cookie);
    }
    for (void* cookie : {gonePrelo, static_cast<void*>(nullptr)}) {
        PreloAidlClient::ServiceDied(cookie);
    }
    // One line for the destroyed client's address and one for null make 2. The log was cleared
    // after both clients were gone, so nothing from their destruction is counted.
    EXPECT_EQ(LogCapture::Get().Count("[PreloService] death notice for a released client ignored"), 2u);
    EXPECT_FALSE(LogCapture::Get().Contains("[VaskService] deal service died"));
}

// One way a result can arrive and what must come of it. A null line means no log text is checked,
// and written says whether the output file must exist afterwards.
struct ListenerCase {
    const char* label;
    ResultShape shape;
    bool cancelled;
    ProcessResult result;
    const char* line;  // an error line the path writes
    bool written;
};

// Starts from the default shape, which is the one that gets written, and applies a change, so each
// case names only the field that makes it fail.
ResultShape With(std::function<void(ResultShape&)> change)
{
    ResultShape shape;
    change(shape);
    return shape;
}

// Ordered roughly as a result travels: cancel and status, then buffer, size and import. The size
// cases fail at different points: a blob length of 5000 stops the size lookup, while a size field
// of 8192 or -1 is read and then rejected by value.
const std::vector<ListenerCase>& ListenerCases()
{
    using F = ResultShape::Fd;
    static const std::vector<ListenerCase> cases = {
        {"Written", ResultShape{}, false, ProcessResult::VASK_SUCCESS, nullptr, true},
        {"CancelledBeatsSuccess", ResultShape{}, true, ProcessResult::CANCEL_SKIP, "Asset has been cancel", false},
        {"FailedStatus", With([](ResultShape& s) { s.status = 3; }), false, ProcessResult::VASK_FAIL,
         "vask Process Failed", false},
        {"NoBuffer", With([](ResultShape& s) { s.withBuffer = false; }), false, ProcessResult::VASK_FAIL,
         "vask Process Success, but buffer is nullptr", false},
        {"NoDescription", With([](ResultShape& s) { s.withDesc = false; }), false, ProcessResult::VASK_FAIL,
         "save vask returnBuffer failed", false},
        {"NoBlobRecord", With([](ResultShape& s) { s.blob = false; }), false, ProcessResult::VASK_FAIL,
         "get jpeg buffer size fail!", false},
        {"BlobLongerThanBuffer", With([](ResultShape& s) { s.blobLength = 5000; }), false, ProcessResult::VASK_FAIL,
         "get jpeg buffer size fail!", false},
        {"SizeBeyondTheBuffer", With([](ResultShape& s) { s.sizeField = 8192; }), false, ProcessResult::VASK_FAIL,
         "invalid buffer size 8192", false},
        {"NegativeSize", With([](ResultShape& s) { s.sizeField = -1; }), false, ProcessResult::VASK_FAIL,
         "invalid buffer size -1", false},
        {"NoDescriptor", With([](ResultShape& s) { s.fd = F::NONE; }), false, ProcessResult::VASK_FAIL,
         "failed to import graphic buffer!", false},
        {"ClosedDescriptor", With([](ResultShape& s) { s.fd = F::CLOSED; }), false, ProcessResult::VASK_FAIL,
         "failed to import graphic buffer!", false},
    };
    return cases;
}

TEST_P(VaskClientTest, ListenerPaths)
{
    Connect();
    // Taken after connecting, as the level each case must return to; a buffer left imported on a
    // failure path would raise it.
    const size_t importsBefore = control::OutstandingImports();
    for (const ListenerCase& c : ListenerCases()) {
        SCOPED_TRACE(c.label);
        LogCapture::Get().Clear();
        // The first case leaves a file behind, which would make the next one look written.
        // Removing a path that does not exist is not an error.
        std::filesystem::remove(generator.path);
        {
            // The scope ends before Send because the callbacks lock this same mutex and would
            // otherwise block.
            std::lock_guard<std::mutex> lock(generator.mutex);
            generator.results.clear();
            generator.cancelled = c.cancelled;
        }
        ASSERT_TRUE(service->Send(c.shape));
        using Entry = std::pair<ProcessResult, std::string>;
        // Read straight after Send, so the listener must have finished by the time that returns.
        // Comparing the whole list also catches a result reported twice.
        EXPECT_EQ(generator.Results(), (std::vector<Entry>{Entry{c.result, "IMG_1"}}));
        if (c.line != nullptr) {
            EXPECT_TRUE(LogCapture::Get().Contains(c.line)) << c.line;
        }
        EXPECT_EQ(std::filesystem::exists(generator.path), c.written);
        if (c.written) {
            EXPECT_EQ(ReadFile(generator.path), c.shape.jpeg);
        }
        EXPECT_EQ(control::OutstandingImports(), importsBefore);  // freed on every path
    }
}

TEST_P(VaskClientTest, UnwritableFileIsReportedAsFailure)
{
    Connect();
    // The parent directory is never created, so opening the file fails although the result itself
    // is good. The generator must still hear of it, as VASK_FAIL under the asset's name.
    generator.path = (root.Path() / "missing-dir" / "IMG_1.jpg").string();
    ASSERT_TRUE(service->Send(ResultShape{}));
    using Entry = std::pair<ProcessResult, std::string>;
    EXPECT_EQ(generator.Results(), (std::vector<Entry>{Entry{ProcessResult::VASK_FAIL, "IMG_1"}}));
    EXPECT_TRUE(LogCapture::Get().Contains("save vask returnBuffer failed"));
}

TEST_P(VaskClientTest, StatusWithoutNameIsPrintedInTheFlavoursForm)
{
    Connect();
    ASSERT_TRUE(service->Send(With([](ResultShape& s) { s.status = 30; })));
    // Both texts show the same status: AIDL prints it in decimal and HIDL in hexadecimal, where
    // 0x1e is 16 + 14 = 30.
    const char* text = GetParam() == "Aidl" ? "kStatus::30" : "kStatus::0x1e";
    EXPECT_TRUE(LogCapture::Get().Contains(text));
    EXPECT_TRUE(LogCapture::Get().Contains("vask Process Failed"));
}

}  // namespace
