// The cost the library adds to one processed asset, from the service's accepted process task to
// PROCESS_RESULT set: the result listener's import, map, blob lookup and synced write of a
// 12-megapixel-sized JPEG (about 4 MB), and the generator's bookkeeping. The floor copies the same
// bytes from a mapped buffer to a synced file. Report VaskResultPath / CopyFloor.
#include <benchmark/benchmark.h>

#include <aidl/vendor/orvel/hardware/camera/vask/QvPostProcResult.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "HostStatusMgr.h"
#include "camera/ImageGenerator.h"
#include "camera/VaskAidlListener.h"

using namespace KelvoraNative;
namespace vask = aidl::vendor::orvel::hardware::camera::vask;

namespace {

// The buffer is 4,198,400 bytes, 4096 more than the payload, so the record in its last 8 bytes
// cannot overlap the picture.
constexpr int32_t kBufferBytes = 4 * 1024 * 1024 + 4096;
constexpr uint32_t kJpegBytes = 4 * 1024 * 1024;

// A memfd holding a JPEG-sized payload and the blob record at its end.
int MakeBuffer()
{
    const int fd = memfd_create("bench-result", MFD_CLOEXEC);
    // A new memfd is empty, and touching a mapping past the end of its file raises SIGBUS, so
    // ftruncate must set the size before the fill. The helper has no benchmark state to report
    // through, hence the abort.
    if (fd < 0 || ftruncate(fd, kBufferBytes) != 0) std::abort();
    void* base = mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) std::abort();
    auto* bytes = static_cast<unsigned char*>(base);
    // Only the low byte of the product is kept: i = 2 gives 262, stored as 6. Because 131 is odd,
    // each run of 256 bytes holds every byte value once. Writing here also brings the payload
    // pages into memory before timing starts.
    for (uint32_t i = 0; i < kJpegBytes; ++i) bytes[i] = static_cast<unsigned char>(i * 131u);
    const uint16_t id = 0x00FF;
    // The id takes the two bytes at offset 4,198,392 and the length the four at 4,198,396. The two
    // bytes between them stay zero from ftruncate.
    std::memcpy(bytes + kBufferBytes - 8, &id, sizeof(id));
    std::memcpy(bytes + kBufferBytes - 4, &kJpegBytes, sizeof(kJpegBytes));
    // The mapping was MAP_SHARED, so the contents stay in the memfd after unmapping and later
    // mappings of the returned descriptor see them.
    munmap(base, kBufferBytes);
    return fd;
}

// A temporary directory for the written pictures, removed at exit.
const std::string& BenchDir()
{
    static const struct Dir {
        std::string path;
        Dir()
        {
            path = (std::filesystem::temp_directory_path() / "kelvora-bench-XXXXXX").string();
            // mkdtemp replaces the six X characters inside the string itself, so path holds the
            // real directory name from here on.
            if (mkdtemp(path.data()) == nullptr) std::abort();
        }
        ~Dir()
        {
            std::error_code ignored;
            // The error_code overload reports failure without a filesystem exception, which must
            // not escape a destructor.
            std::filesystem::remove_all(path, ignored);
        }
    } dir;
    return dir.path;
}

void CopyFloor(benchmark::State& state)
{
    const int fd = MakeBuffer();
    const std::string path = BenchDir() + "/floor.jpg";
    for (auto _ : state) {
        // Mapping and unmapping sit inside the timed loop because the measured path maps its
        // buffer for every result too. O_TRUNC makes each pass write the file anew.
        void* base = mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (base == MAP_FAILED || out < 0 || write(out, base, kJpegBytes) != static_cast<ssize_t>(kJpegBytes) ||
            fsync(out) != 0) {
            state.SkipWithError("floor copy failed");
        }
        close(out);
        munmap(base, kBufferBytes);
    }
    close(fd);
}
// Wall time is reported because fsync mostly waits for storage, which CPU time would leave out.
BENCHMARK(CopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A client whose process tasks are always accepted; keeps the record the generator registers.
class AcceptingClient : public IVaskClient {
public:
    bool ConnectService() override { return true; }
    void ReleaseService() override {}
    void DealServiceDied() override {}
    bool RegisterServiceCallback() override { return true; }
    bool GetService() override { return true; }
    void RegisterListener(const std::shared_ptr<ImageGeneratorCB>& cb) override { record = cb; }
    // Accepts the task and produces nothing; the benchmark plays the service and delivers the
    // result itself through the listener.
    VaskResult TriggerVaskProcess(VaskTask, const std::string&, AssetPriority) override { return VaskResult::SUCCESS; }
    bool AbortVaskProcess() override { return true; }
    void ClearVaskSerializeFile() override {}
    std::shared_ptr<ImageGeneratorCB> record;
};

void VaskResultPath(benchmark::State& state)
{
    const int fd = MakeBuffer();
    const std::string path = BenchDir() + "/IMG_1.jpg";
    auto status = std::make_shared<HostStatusMgr>();
    auto client = std::make_shared<AcceptingClient>();
    // The generator must exist before the listener is made below, since the listener is built from
    // the record kept in client.
    auto generator = std::make_shared<ImageGenerator>(status, client);
    auto session = std::make_shared<DeferredGeneratorCB>();
    // Every iteration gets the same output path, so the directory holds one picture however long
    // the run is.
    session->generateAssetPath = [&path](const std::string&, std::string& out) { out = path; };
    session->notifyProcessResult = [] {};
    generator->RegisterDeferredCB(session);
    auto listener = ndk::SharedRefBase::make<vask::implementation::VaskAidlListener>(client->record);
    AssetMsg asset;
    asset.name = "IMG_1";
    asset.quality = AssetQuality::HIGH;
    asset.stage = AssetStage::PROCESS;
    status->SetStatus(&asset);
    status->SetStatus(VaskState::ACTIVE);

    vask::QvPostProcResult result;
    result.name = "IMG_1";
    vask::QvOutputBuffer buffer;
    buffer.handle.fds.emplace_back(fd);
    buffer.size = kBufferBytes;
    result.buffers.push_back(std::move(buffer));
    vask::QvBufferDesc desc;
    // A blob buffer is described as a single row whose width is its size in bytes, so width,
    // stride and size carry the same number.
    desc.width = kBufferBytes;
    desc.height = 1;
    desc.format = 0x21;  // blob
    desc.stride = kBufferBytes;
    result.bufferDescs.push_back(desc);

    for (auto _ : state) {
        state.PauseTiming();
        generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);  // accepted
        // Resetting after ProcessAsset clears the VASK_SUCCESS of the previous iteration. Without
        // it a failed write would pass the check below on the old value.
        status->SetStatus(ProcessResult::INVALID);
        state.ResumeTiming();
        (void)listener->NotifyCompleteEvent(result);
        // The outcome is read as soon as the listener call returns, so the check passes only if
        // the result was set by then.
        ProcessResult outcome = ProcessResult::INVALID;
        status->GetStatus(outcome);
        if (outcome != ProcessResult::VASK_SUCCESS) state.SkipWithError("result not written");
    }
    // asset was declared after status and generator and is destroyed before them, so its pointer
    // is withdrawn while it is still alive.
    status->SetStatus(static_cast<AssetMsg*>(nullptr));
}
BENCHMARK(VaskResultPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
