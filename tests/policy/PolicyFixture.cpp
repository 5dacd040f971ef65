/*
 * Feeds the policy tests and reads back what they caused. OpRecorder hands out callback records
 * whose entries append to its lists under a mutex; tests wait with WaitCount and then compare a
 * copy of the list. The other helpers bring a HostStatusMgr into a known state through its own
 * SetStatus, or pull message texts out of the captured log.
 */
#include "PolicyFixture.h"

#include "config/Parser.h"

namespace policy_test {

Json ParseJson(const std::string& text)
{
    Parser parser;
    parser.Load(text);
    return parser.Parse();
}

void OpRecorder::Add(const std::string& op)
{
    // Notified under the lock: a waiter that sees the operation may destroy the recorder at once,
    // so the serial thread must be done with it before the waiter can wake.
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.push_back(op);
    changed_.notify_all();
}

std::vector<std::string> OpRecorder::Ops() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
}

// Counts operations only, not releases, over the recorder's whole life; returns false after 20
// seconds.
bool OpRecorder::WaitCount(size_t count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ops_.size() >= count; });
}

std::vector<std::string> OpRecorder::Releases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
}

// The callbacks hold a plain pointer to this recorder, so it must outlive each use of the returned
// record.
std::shared_ptr<StateMachineListener> OpRecorder::MachineListener()
{
    auto listener = std::make_shared<StateMachineListener>();
    listener->init = [this] { Add("init"); };
    listener->dispatch = [this] { Add("dispatch"); };
    listener->process = [this] { Add("process"); };
    listener->stop = [this] { Add("stop"); };
    listener->release = [this] { Add("release"); };
    listener->finish = [this] { Add("finish"); };
    return listener;
}

std::shared_ptr<DeferredScheduleCB> OpRecorder::SessionRecord()
{
    auto cb = std::make_shared<DeferredScheduleCB>();
    cb->init = [this] { Add("init"); };
    cb->dispatch = [this] { Add("dispatch"); };
    cb->process = [this] { Add("process"); };
    cb->stop = [this] { Add("stop"); };
    cb->release = [this] { Add("release"); };
    cb->finish = [this] { Add("finish"); };
    // Goes to a list of its own and wakes nobody: releases do not count towards WaitCount and do
    // not disturb the order that Ops returns.
    cb->notifyPreloIdle = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        releases_.push_back("notifyPreloIdle");
    };
    cb->notifyVaskComm = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        releases_.push_back("notifyVaskComm");
    };
    cb->isUserSelected = [](const std::string&) { return false; };
    return cb;
}

void SetAcceptedBehavior(HostStatusMgr& mgr)
{
    mgr.SetStatus(UserBehaviorState::CAMERA_CLOSE);
    mgr.SetStatus(UserBehaviorState::CAMERA_HAL_CLOSE);
    mgr.SetStatus(UserBehaviorState::PHOTOS_CLOSE);
    mgr.SetStatus(UserBehaviorState::LIGHT_OFF);
    mgr.SetStatus(PreloState::IDLE);
}

// Adds all the tasks first and then takes some out. With taskRemain 2 and taskCount 3, five are
// added and three removed, which leaves two waiting and three counted. This builds on what the
// manager already holds, so start from an empty queue.
void SetQueue(HostStatusMgr& mgr, int taskRemain, int taskCount)
{
    for (int i = 0; i < taskRemain + taskCount; i++) {
        mgr.SetStatus(QueueState::ADD_QUEUE_TASK);
    }
    for (int i = 0; i < taskCount; i++) {
        mgr.SetStatus(QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE);
    }
}

std::vector<std::string> Messages(const std::string& tag)
{
    std::vector<std::string> texts;
    for (const auto& line : kelvora_test::LogCapture::Get().Lines()) {
        if (line.tag != tag) {
            continue;
        }
        // Cuts after the first "]: ", which is three characters long, so "Run[12]: done" becomes
        // "done". A line without that mark is kept whole.
        size_t prefix = line.text.find("]: ");
        texts.push_back(prefix == std::string::npos ? line.text : line.text.substr(prefix + 3));
    }
    return texts;
}

}  // namespace policy_test
