#define LOG_TAG "Kelvora_DeferredSession"

#include "scheduling/CleanUpTasks.h"

#include <utility>
#include <vector>

#include "asset/CommonUtils.h"
#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/LatchCountDown.h"
#include "concurrency/Task.h"

namespace KelvoraNative {

namespace {

// The tasks' lines keep the name they have always been logged under.
constexpr const char kPostProcessAsync[] = "PostProcessAsync";

bool OnPoolWorker() { return qv::KelvoraThreadManager::CurrentWorkerIndex() != qv::KelvoraThreadManager::kNoWorker; }

}  // namespace

// What the four tasks of one photo share. The paths and flags are set before any task runs; told
// and removed are what each step leaves to the next, written and read by the tasks that run one
// after the other.
struct CleanUpTasks::Photo {
    std::string name;
    ProcessResult result = ProcessResult::INVALID;
    bool publishes = false;
    bool removes = false;
    bool finishes = false;  // the outcomes that finish the photo; any other leaves its row as it is
    std::string publishPath;
    std::string capturePath;
    PublishFn publish;
    std::shared_ptr<IAssetMgr> assets;
    std::shared_ptr<IImageGenerator> generator;
    bool told = false;     // the host was told (or had nothing to be told)
    bool removed = false;  // the capture file is gone for good
};

// A task's share of the waits: the caller's, when it waits for the four, and the round's.
struct CleanUpTasks::Tickets {
    std::shared_ptr<LatchCountDown> caller;
    std::shared_ptr<LatchCountDown> round;
};

CleanUpTasks::CleanUpTasks(std::shared_ptr<IAssetMgr> assets, std::shared_ptr<IImageGenerator> generator)
    : assets(std::move(assets)), generator(std::move(generator)), running(std::make_shared<CountDownLatch>(0))
{
}

int32_t CleanUpTasks::Running() const { return running->GetCount(); }

void CleanUpTasks::WaitAll() { running->Wait(); }

bool CleanUpTasks::WaitAll(int32_t seconds) { return running->Wait(seconds); }

std::shared_ptr<CleanUpTasks::Photo> CleanUpTasks::Resolve(const std::string& name, ProcessResult result,
                                                           PublishFn publish) const
{
    auto photo = std::make_shared<Photo>();
    photo->name = name;
    photo->result = result;
    photo->publishes = result == ProcessResult::VASK_SUCCESS;
    photo->removes = photo->publishes || result == ProcessResult::CANCEL_SKIP;
    photo->finishes = photo->removes || result == ProcessResult::ESCAPE_SUCCESS;
    // Resolved now, while the asset is still indexed: once the caller marks it DESTROY, any
    // Assemble before the tasks run drops it from the index and a look-up by name would find
    // nothing.
    if (photo->publishes) {
        photo->publishPath = assets->GetAssetPath(name, PublishState::PROCESSED);
    }
    if (photo->removes) {
        photo->capturePath = assets->GetAssetPath(name);
    }
    photo->publish = std::move(publish);
    photo->assets = assets;
    photo->generator = generator;
    return photo;
}

std::function<void()> CleanUpTasks::Task(const std::shared_ptr<Photo>& photo, void (*step)(Photo&),
                                         const char* doneLine, const std::shared_ptr<CountDownLatch>& caller)
{
    running->CountAdd();
    Tickets tickets{caller ? std::make_shared<LatchCountDown>(caller) : nullptr,
                    std::make_shared<LatchCountDown>(running)};
    return [photo, step, doneLine, tickets = std::move(tickets)] {
        step(*photo);
        // The line is written before the caller's count goes down, so that all four are there once
        // the caller goes on.
        if (tickets.caller) {
            KLOG_AT(ANDROID_LOG_INFO, kPostProcessAsync, "%s", doneLine);
            tickets.caller->Done();
        }
        tickets.round->Done();
    };
}

void CleanUpTasks::Post(const std::string& name, ProcessResult result, bool waitForThem, PublishFn publish)
{
    const std::shared_ptr<Photo> photo = Resolve(name, result, std::move(publish));
    const auto caller = waitForThem ? std::make_shared<CountDownLatch>(4) : nullptr;
    std::vector<std::function<void()>> ordered;
    ordered.push_back(Task(photo, &Tell, "PublishTask working done", caller));
    ordered.push_back(Task(photo, &RemoveCapture, "RemovePreloTask working done", caller));
    ordered.push_back(Task(photo, &MarkRow, "UpdateDBTask working done", caller));
    std::function<void()> clear = Task(photo, &ClearSerialized, "ClearSerializeTask working done", caller);
    if (waitForThem && OnPoolWorker()) {
        // On a pool worker the tasks would queue behind this very wait: run them here, in order.
        KLOG_AT(ANDROID_LOG_ERROR, kPostProcessAsync, "taskRemain is 1, wait for Async Task");
        for (auto& task : ordered) {
            task();
        }
        clear();
        return;
    }
    (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(
        qv::Task([ordered = std::move(ordered), clear = std::move(clear)]() mutable {
            (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(qv::Task(std::move(clear)));
            for (auto& task : ordered) {
                task();
            }
        }));
    if (waitForThem) {
        KLOG_AT(ANDROID_LOG_ERROR, kPostProcessAsync, "taskRemain is 1, wait for Async Task");
        caller->Wait();
    }
}

bool CleanUpTasks::PublishTo(const PublishFn& publish, const std::string& name, const std::string& path)
{
    if (!publish) {
        KLOGE("_publishImage in DeferredSession is nullptr");
        return false;
    }
    if (path.empty()) {
        // The host would be told to publish nothing; the asset's picture was never found.
        KLOGE("asset %s has no picture path, not published", name.c_str());
        return false;
    }
    publish(path);
    return true;
}

void CleanUpTasks::Tell(Photo& photo)
{
    if (photo.publishes) {
        photo.told = PublishTo(photo.publish, photo.name, photo.publishPath);
        return;
    }
    photo.told = true;
    KLOG_AT(ANDROID_LOG_ERROR, kPostProcessAsync, "%s, no need to publish in PostProcessAsync",
            ToString(photo.result).c_str());
}

void CleanUpTasks::RemoveCapture(Photo& photo)
{
    if (!photo.removes) {
        photo.removed = true;
        KLOG_AT(ANDROID_LOG_ERROR, kPostProcessAsync, "%s, no need to remove PreloFile in PostProcessAsync",
                ToString(photo.result).c_str());
    } else if (!photo.told) {
        KLOG_AT(ANDROID_LOG_ERROR, kPostProcessAsync, "photo %s was not published, capture file %s kept",
                photo.name.c_str(), photo.capturePath.c_str());
    } else {
        photo.removed = photo.capturePath.empty() || RemoveFileRetrying(photo.capturePath);
    }
}

void CleanUpTasks::MarkRow(Photo& photo)
{
    if (photo.finishes && photo.told && photo.removed) {
        photo.assets->UpdateDBProcessState(photo.name);
    } else if (photo.finishes) {
        // The next start finds the row: it publishes the photo again or sweeps the file.
        KLOG_AT(ANDROID_LOG_ERROR, kPostProcessAsync,
                "photo %s: capture file %s still there, its row is kept for the next start", photo.name.c_str(),
                photo.capturePath.c_str());
    }
}

void CleanUpTasks::ClearSerialized(Photo& photo) { photo.generator->ClearTempFiles(photo.name); }

}  // namespace KelvoraNative
