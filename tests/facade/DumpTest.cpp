// The library's dump through the facade, on the simulated services: what it says in the main
// states of the session, that it can be taken at any moment from another thread (before Init,
// after a failed one, while a photo is processed and while that processing is aborted), and that a
// reader that goes away or a bad descriptor never harms the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "FacadeRig.h"
#include "common/FsRoot.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using namespace KelvoraNative;
using KelvoraSim::SimFlavour;
using testing::HasSubstr;

std::string DumpText(const KelvoraNativeCreator& library, const std::vector<std::string>& args = {})
{
    const int fd = memfd_create("dump", 0);
    EXPECT_GE(fd, 0);
    library.Dump(fd, args);
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n = read(fd, buffer, sizeof(buffer)); n > 0; n = read(fd, buffer, sizeof(buffer))) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The line of the dump that starts with `start` (after its indentation); empty when there is none.
std::string LineOf(const std::string& text, const std::string& start)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0) {
            return line.substr(first);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return "";
}

bool SessionIs(FacadeRig& rig, KelvoraState wanted)
{
    return rig.WaitUntil([&] {
        KelvoraState state = KelvoraState::IDLE;
        rig.status->GetStatus(state);
        return state == wanted;
    });
}

// Dumps into a pipe from another thread until stopped, reading every byte: each dump must come
// whole and end with its last section.
class DumpLoop {
public:
    explicit DumpLoop(const KelvoraNativeCreator& library)
        : thread_([this, &library] {
              while (!stop_) {
                  int fds[2];
                  ASSERT_EQ(pipe(fds), 0);
                  std::thread reader([&] {
                      std::string text;
                      char buffer[512];
                      for (ssize_t n = read(fds[0], buffer, sizeof(buffer)); n > 0;
                           n = read(fds[0], buffer, sizeof(buffer))) {
                          text.append(buffer, static_cast<size_t>(n));
                      }
                      if (text.find("last events: ") == std::string::npos) {
                          incomplete_ = true;
                      }
                  });
                  library.Dump(fds[1], {});
                  close(fds[1]);
                  reader.join();
                  close(fds[0]);
                  ++dumps_;
              }
              done_ = true;
          })
    {
    }
    ~DumpLoop() { Stop(); }
    // Stops after at least one more dump; true when every dump came whole.
    bool Stop()
    {
        const int seen = dumps_;
        while (!done_ && dumps_ <= seen + 1) {
            std::this_thread::yield();
        }
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return !incomplete_ && dumps_ > 0;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> incomplete_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> dumps_{0};
    std::thread thread_;
};

// The library started and connected to the capture side; the log captured from here on.
void StartConnected(FacadeRig& rig)
{
    LogCapture::Get().Clear();
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
}

class FacadeDump : public testing::TestWithParam<SimFlavour> {};

TEST_P(FacadeDump, BeforeInitAndAfterAFailedInitSaysSoAndListsNothing)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    std::filesystem::remove(ConfigFilePath());
    rig.status = std::make_shared<HostStatusMgr>();
    std::shared_ptr<IStatusMgr> mgr = rig.status;
    rig.library = std::make_unique<KelvoraNativeCreator>(mgr);
    std::string text = DumpText(*rig.library);
    EXPECT_THAT(text, HasSubstr("library: constructed, Init not called\n"));
    EXPECT_THAT(text, HasSubstr("no strategy: the library is not assembled\n"));
    EXPECT_THAT(text, HasSubstr("queued photos: 0\n"));

    // Init runs on the host's thread while another dumps.
    {
        DumpLoop loop(*rig.library);
        rig.library->Init();
        EXPECT_TRUE(loop.Stop());
    }
    text = DumpText(*rig.library);
    EXPECT_THAT(text, HasSubstr("library: Init failed, not assembled (the log says why)\n"));
    EXPECT_THAT(text, HasSubstr("no strategy: the library is not assembled\n"));

    // Without a status manager there is no state to show, and still a dump.
    std::shared_ptr<IStatusMgr> none;
    KelvoraNativeCreator bare(none);
    EXPECT_THAT(DumpText(bare), HasSubstr("no status manager: the library has no state\n"));
}

TEST_P(FacadeDump, IdleLibraryWaitsForAPhoto)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    StartConnected(rig);
    const std::string text = DumpText(*rig.library);
    EXPECT_THAT(text, HasSubstr("library: assembled\n"));
    EXPECT_EQ(LineOf(text, "session: "), "session: IDLE, last event unknown, flow INVALID, last result INVALID");
    EXPECT_THAT(text, HasSubstr("  waits for a photo\n"));
    EXPECT_EQ(LineOf(text, "counts since start: "),
              "counts since start: registered 0, processed 0, escaped 0, cancelled 0, aborted 0, failed 0");
    EXPECT_THAT(text, HasSubstr("queued photos: 0\n"));
    EXPECT_THAT(text, HasSubstr("library assembled\n"));  // the event
}

// A photo waits while one decision input refuses: the dump names the input's value and the
// decision line that refuses, for the session and for the photo.
struct Refusal {
    const char* name;
    std::function<void(FacadeRig&)> play;
    KelvoraState state;
    const char* input;    // the decision input's line
    const char* verdict;  // the line of the refusing strategy
    const char* line;     // the decision line the engine writes
};

class FacadeDumpRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(FacadeDumpRefusal, NamesTheInputAndTheDecisionLine)
{
    FacadeRig rig(ExampleConfig(), SimFlavour::kAidl);
    StartConnected(rig);
    ASSERT_TRUE(rig.Capture("IMG_20260103_100000"));
    GetParam().play(rig);
    ASSERT_TRUE(SessionIs(rig, GetParam().state));
    ASSERT_TRUE(LogCapture::Get().WaitFor(GetParam().line));
    const std::string text = DumpText(*rig.library);
    EXPECT_THAT(text, HasSubstr(GetParam().input));
    EXPECT_THAT(text, HasSubstr(GetParam().verdict));
    const std::string photo = LineOf(text, "IMG_20260103_100000: ");
    EXPECT_THAT(photo, HasSubstr(": common, GENERATIVE, "));
    EXPECT_THAT(photo, HasSubstr(", rollbacks 0, age "));
    EXPECT_THAT(photo, HasSubstr(std::string("; \"") + GetParam().line + "\""));
    EXPECT_THAT(LineOf(text, "counts since start: "), HasSubstr("registered 1, processed 0"));
    EXPECT_TRUE(rig.published->Paths().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Inputs, FacadeDumpRefusal, testing::Values(
    Refusal{"CameraOpen", [](FacadeRig& rig) { rig.CameraOpen(); }, KelvoraState::INIT,
            "  user behaviour: camera_open, ",
            "  waits for a user behaviour that lets the round start, now "
            "\"[Strategy][Execute] common UserBehavior not allow to process\"\n",
            "[Strategy][Execute] common UserBehavior not allow to process"},
    Refusal{"Hot", [](FacadeRig& rig) { rig.sentio->AwareStatus(ThermalLevel::LEVEL_3); rig.UserAway(); },
            KelvoraState::STOP,
            "  thermal: level_3\n",
            "    thermal (defer): level_3 PolicyRes[stop]: refuses, "
            "\"[Strategy][Execute] common Thermal not allow to process\"\n",
            "[Strategy][Execute] common Thermal not allow to process"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
// clang-format on

TEST_P(FacadeDump, ProcessingAndItsAbortFromAnotherThread)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    StartConnected(rig);
    const std::string name = "IMG_20260103_110000";
    ASSERT_TRUE(rig.Capture(name));
    rig.vask->HoldAnswers(true);
    DumpLoop loop(*rig.library);
    rig.UserAway();
    ASSERT_TRUE(LogCapture::Get().WaitFor("VaskTask[TASK_PROCESS] binder comm SUCCESS"));
    const std::string text = DumpText(*rig.library);
    EXPECT_THAT(LineOf(text, "session: "), HasSubstr("session: BUSY"));
    EXPECT_THAT(LineOf(text, "waits for the post-processing service's result"), HasSubstr("(" + name + ") since "));
    EXPECT_THAT(LineOf(text, "waits for the post-processing service's result"), HasSubstr(", gives up after 15 s"));
    EXPECT_THAT(LineOf(text, name + ": "), HasSubstr(": common, PROCESS, "));
    EXPECT_THAT(LineOf(text, name + ": "), HasSubstr(": being processed by the post-processing service"));

    rig.CameraOpen();
    ASSERT_TRUE(LogCapture::Get().WaitFor("TASK_ABORT] binder comm SUCCESS"));
    rig.vask->HoldAnswers(false);
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(1));
    ASSERT_TRUE(rig.WaitIdle());
    EXPECT_TRUE(loop.Stop());
    const std::string after = DumpText(*rig.library);
    EXPECT_EQ(LineOf(after, "counts since start: "),
              "counts since start: registered 1, processed 1, escaped 0, cancelled 0, aborted 1, failed 0");
    EXPECT_THAT(after, HasSubstr("photo " + name + " VASK_ABORT: aborted\n"));
    EXPECT_THAT(after, HasSubstr("photo " + name + " VASK_SUCCESS: processed\n"));
    EXPECT_THAT(after, HasSubstr(") session ABORT\n"));
    EXPECT_THAT(after, HasSubstr("queued photos: 0\n"));
}

TEST_P(FacadeDump, EscapedPhotosAreCountedAndTheServiceShownAway)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    StartConnected(rig);
    ASSERT_TRUE(rig.vask->Die());
    const std::vector<std::string> names = {"IMG_20260103_120000", "IMG_20260103_120001"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name));
    }
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    const std::string text = DumpText(*rig.library);
    EXPECT_THAT(LineOf(text, "counts since start: "), HasSubstr("registered 2, processed 0, escaped 2, cancelled 0"));
    EXPECT_THAT(text, HasSubstr("photo IMG_20260103_120000 ESCAPE_SUCCESS: escaped\n"));
    // The outage goes on: the next wait for the service may already run.
    EXPECT_THAT(LineOf(text, "services: "), HasSubstr("post-processing OFFLINE"));
    // The ring keeps the last events only.
    const size_t events = std::stoul(LineOf(text, "last events: ").substr(13));
    EXPECT_GT(events, 0u);
    EXPECT_LE(events, 64u);
}

TEST_P(FacadeDump, AReaderThatWentAwayOrABadDescriptorHarmsNothing)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    StartConnected(rig);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    LogCapture::Get().Clear();
    rig.library->Dump(fds[1], {"--unknown"});  // EPIPE, and no SIGPIPE ends the test
    close(fds[1]);
    EXPECT_FALSE(LogCapture::Get().Contains("[Dump]"));
    rig.library->Dump(-1, {});
    EXPECT_TRUE(LogCapture::Get().Contains("dump not written to fd -1: Bad file descriptor"));
    EXPECT_THAT(DumpText(*rig.library, {"--verbose"}), HasSubstr("argument ignored: --verbose\n"));
}

INSTANTIATE_TEST_SUITE_P(Flavours, FacadeDump, testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const testing::TestParamInfo<SimFlavour>& info) {
                             return info.param == SimFlavour::kAidl ? "Aidl" : "Hidl";
                         });

}  // namespace
}  // namespace kelvora_test
