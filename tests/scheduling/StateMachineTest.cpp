/*
 * Checks a state machine that moves from state to state by events and hands the operation bound to
 * a transition to a shared serial executor. The state changes within the call, so tests read it at
 * once, while operations run later on another thread and need a drain or a promise before their
 * effects are read. Recorder collects the names of the operations in the order they ran, and
 * AttachAll binds one to each transition in the table. Log lines go through a process-wide
 * capture, which tests clear just before the step they count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrency/SerialThread.h"
#include "scheduling/StateMachine.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using State = StateMachine::STATE;
using kelvora_test::LogCapture;

namespace {

// Waits until everything queued on the serial executor before this call has run.
void DrainSerial()
{
    // Works because the executor runs tasks in the order they were queued: once this empty task is
    // done, the earlier ones are too. Tasks queued afterwards are not covered, so threads that
    // still send events must be joined first.
    auto* serial = SerialThread::GetInstance();
    auto done = serial->Enqueue([] {});
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Records the names of the operations the machine runs, in the order they run.
struct Recorder {
    // Guards both vectors, which the executor thread appends to and the test thread reads.
    std::mutex mutex;
    std::vector<std::string> ran;
    // Parallel to ran: entry i is the thread that ran operation i.
    std::vector<std::thread::id> threads;

    // The returned operation keeps a pointer to this Recorder, so the Recorder has to stay alive
    // until the queue has been drained.
    std::function<void()> Op(const std::string& name)
    {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

// The bindings the strategy engine makes, one named operation per transition.
void AttachAll(StateMachine& machine, Recorder& rec)
{
    machine.Attach(State::IDLE, KelvoraEvent::INIT_RESOURCES, rec.Op("init"));
    // Four transitions lead into DISPATCH and share the name "dispatch", so the recorded names
    // show the order of operations but not which state a dispatch came from.
    machine.Attach(State::INIT, KelvoraEvent::START_DISPATCH, rec.Op("dispatch"));
    machine.Attach(State::DISPATCH, KelvoraEvent::READY2PROCESS, rec.Op("process"));
    machine.Attach(State::PROCESS, KelvoraEvent::TRIGGER_DISPATCH, rec.Op("dispatch"));
    machine.Attach(State::DISPATCH, KelvoraEvent::READY2STOP, rec.Op("stop"));
    machine.Attach(State::STOP, KelvoraEvent::ACTIVATE_DISPATCH, rec.Op("dispatch"));
    machine.Attach(State::DISPATCH, KelvoraEvent::READY2RELEASE, rec.Op("release"));
    machine.Attach(State::RELEASE, KelvoraEvent::RESUME_DISPATCH, rec.Op("dispatch"));
    machine.Attach(State::DISPATCH, KelvoraEvent::FINISH_DISPATCH, rec.Op("finish"));
}

}  // namespace

TEST(StateMachine, StateTexts)
{
    // Values outside 0 to 5 are included on purpose: anything tried above 5 reads as "release" and
    // anything negative as "dispatch", so a damaged state value still yields a text.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "idle"},    {1, "init"},    {2, "dispatch"}, {3, "process"},   {4, "stop"},
        {5, "release"}, {6, "release"}, {9, "release"},  {-1, "dispatch"}, {-100, "dispatch"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(StateMachine::ToStr(static_cast<State>(value)), text) << value;
    }
}

TEST(StateMachine, EveryStateAndEventAgainstTheTransitionTable)
{
    // The nine moves that exist. A pair absent from this map is expected to leave the state as it
    // was, so a new transition in the machine must be added here as well.
    const std::map<std::pair<State, KelvoraEvent>, State> table = {
        {{State::IDLE, KelvoraEvent::INIT_RESOURCES}, State::INIT},
        {{State::INIT, KelvoraEvent::START_DISPATCH}, State::DISPATCH},
        {{State::DISPATCH, KelvoraEvent::READY2PROCESS}, State::PROCESS},
        {{State::PROCESS, KelvoraEvent::TRIGGER_DISPATCH}, State::DISPATCH},
        {{State::DISPATCH, KelvoraEvent::READY2STOP}, State::STOP},
        {{State::STOP, KelvoraEvent::ACTIVATE_DISPATCH}, State::DISPATCH},
        {{State::DISPATCH, KelvoraEvent::READY2RELEASE}, State::RELEASE},
        {{State::RELEASE, KelvoraEvent::RESUME_DISPATCH}, State::DISPATCH},
        {{State::DISPATCH, KelvoraEvent::FINISH_DISPATCH}, State::IDLE},
    };
    // A path from IDLE to each state.
    const std::map<State, std::vector<KelvoraEvent>> paths = {
        {State::IDLE, {}},
        {State::INIT, {KelvoraEvent::INIT_RESOURCES}},
        {State::DISPATCH, {KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH}},
        {State::PROCESS, {KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH, KelvoraEvent::READY2PROCESS}},
        {State::STOP, {KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH, KelvoraEvent::READY2STOP}},
        {State::RELEASE, {KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH, KelvoraEvent::READY2RELEASE}},
    };
    for (const auto& [from, path] : paths) {
        // Six states by ten event values make 60 cases.
        for (int e = 0; e <= 9; ++e) {
            const auto event = static_cast<KelvoraEvent>(e);
            // A fresh machine for each case, because the event under test may move it. Nothing is
            // attached, so only the state and the log are involved.
            StateMachine machine;
            for (auto step : path) {
                machine.TransitStateByEvent(step);
            }
            // Proves the path led to the intended state; otherwise a broken path would show up as
            // a wrong result for the event.
            ASSERT_EQ(machine.GetStateForTesting(), from);
            // The path logs its own transitions, three of them for RELEASE, and they must not be
            // counted with the event under test.
            LogCapture::Get().Clear();
            machine.TransitStateByEvent(event);
            auto it = table.find({from, event});
            const State expected = it == table.end() ? from : it->second;
            EXPECT_EQ(machine.GetStateForTesting(), expected) << StateMachine::ToStr(from) << " by " << ToString(event);
            // An ignored event leaves no line behind.
            EXPECT_EQ(LogCapture::Get().Count("Kelvora_Decision", "[StateMachine]"), it == table.end() ? 0u : 1u);
        }
    }
}

TEST(StateMachine, OneRoundRunsTheBoundOperationsInOrderOnTheSerialExecutor)
{
    StateMachine machine;
    Recorder rec;
    AttachAll(machine, rec);
    LogCapture::Get().Clear();
    // Ten events, nine moves: IDLE, INIT, DISPATCH, PROCESS, DISPATCH, STOP, then DISPATCH,
    // RELEASE, DISPATCH and back to IDLE. The sixth event does not fit STOP and must add no name
    // to the list.
    const KelvoraEvent round[] = {
        KelvoraEvent::INIT_RESOURCES,    KelvoraEvent::START_DISPATCH,
        KelvoraEvent::READY2PROCESS,     KelvoraEvent::TRIGGER_DISPATCH,
        KelvoraEvent::READY2STOP,        KelvoraEvent::TRIGGER_DISPATCH,  // ignored in STOP
        KelvoraEvent::ACTIVATE_DISPATCH, KelvoraEvent::READY2RELEASE,
        KelvoraEvent::RESUME_DISPATCH,   KelvoraEvent::FINISH_DISPATCH,
    };
    for (auto event : round) {
        machine.TransitStateByEvent(event);
    }
    DrainSerial();
    EXPECT_EQ(machine.GetStateForTesting(), State::IDLE);
    const std::vector<std::string> expected = {"init",     "dispatch", "process",  "dispatch", "stop",
                                               "dispatch", "release",  "dispatch", "finish"};
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.ran, expected);
    // All operations share one thread, and it is not the one that sent the events.
    for (const auto& id : rec.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, rec.threads.front());
    }
    EXPECT_TRUE(LogCapture::Get().Contains("TransitStateByEvent["));
    // The event name in the text matters: the ignored TRIGGER_DISPATCH was also sent in STOP, and
    // only ACTIVATE_DISPATCH may have caused the move.
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Decision",
                                      "[StateMachine] sourceState [stop] transit to targetState [dispatch] by event "
                                      "[activate_dispatch]"),
              1u);
}

TEST(StateMachine, FirstAttachStaysAndUnboundTransitionOnlyMoves)
{
    StateMachine machine;
    Recorder rec;
    machine.Attach(State::IDLE, KelvoraEvent::INIT_RESOURCES, rec.Op("first"));
    // A second Attach for the same state and event does not replace the first, so "second" must
    // never run.
    machine.Attach(State::IDLE, KelvoraEvent::INIT_RESOURCES, rec.Op("second"));
    machine.TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
    LogCapture::Get().Clear();
    machine.TransitStateByEvent(KelvoraEvent::START_DISPATCH);  // nothing bound
    DrainSerial();
    EXPECT_EQ(machine.GetStateForTesting(), State::DISPATCH);
    // A transition without an operation still changes the state and writes its log line; it just
    // queues nothing.
    EXPECT_EQ(LogCapture::Get().Count("[StateMachine] sourceState [init] transit to targetState [dispatch]"), 1u);
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.ran, std::vector<std::string>{"first"});
}

TEST(StateMachine, BackToBackOperationsDoNotOverlap)
{
    StateMachine machine;
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondSawFirstDone{false};
    std::promise<void> release;
    // A shared_future can be copied, which std::function demands of whatever its callable
    // captures; a plain future could only be moved.
    auto released = release.get_future().share();
    std::promise<void> secondRan;
    machine.Attach(State::IDLE, KelvoraEvent::INIT_RESOURCES, [&, released] {
        released.wait();
        firstDone = true;
    });
    machine.Attach(State::INIT, KelvoraEvent::START_DISPATCH, [&] {
        // Reads false if this operation starts before the first has finished, for instance on a
        // second worker thread.
        secondSawFirstDone = firstDone.load();
        // Comes last, so the result above is already stored when the test wakes.
        secondRan.set_value();
    });
    machine.TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
    // The first operation is held until release is set below. If either call waited for its
    // operation, the test would hang here.
    machine.TransitStateByEvent(KelvoraEvent::START_DISPATCH);  // the caller never waits
    release.set_value();
    ASSERT_EQ(secondRan.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(secondSawFirstDone);
}

TEST(StateMachine, OverlappingRequestsFromTwoThreadsTakeEffectOneAtATime)
{
    StateMachine machine;
    Recorder rec;
    AttachAll(machine, rec);
    machine.TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
    machine.TransitStateByEvent(KelvoraEvent::START_DISPATCH);
    DrainSerial();
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        // Drops "init" and "dispatch" from the setup, so index 0 is the first move out of
        // DISPATCH.
        rec.ran.clear();
    }
    // Both threads keep asking; each request is judged against the state the other left, so
    // the operations must alternate exactly.
    std::atomic<bool> go{false};
    auto hammer = [&](KelvoraEvent event) {
        // Holds both threads at the start so that their loops overlap as much as possible.
        while (!go) {
            std::this_thread::yield();
        }
        // READY2PROCESS counts only in DISPATCH and TRIGGER_DISPATCH only in PROCESS, so many of
        // the 2000 requests per thread may be ignored.
        for (int i = 0; i < 2000; ++i) {
            machine.TransitStateByEvent(event);
        }
    };
    std::thread a(hammer, KelvoraEvent::READY2PROCESS);
    std::thread b(hammer, KelvoraEvent::TRIGGER_DISPATCH);
    go = true;
    a.join();
    b.join();
    DrainSerial();
    std::lock_guard<std::mutex> lock(rec.mutex);
    // At least one move is certain: the machine starts in DISPATCH, where the other thread's event
    // is ignored, so the first READY2PROCESS takes effect.
    ASSERT_FALSE(rec.ran.empty());
    for (size_t i = 0; i < rec.ran.size(); ++i) {
        ASSERT_EQ(rec.ran[i], i % 2 == 0 ? "process" : "dispatch") << "at " << i;
    }
    // Starting from DISPATCH, an odd number of moves ends in PROCESS: three operations are
    // process, dispatch, process.
    const State expected = rec.ran.size() % 2 == 0 ? State::DISPATCH : State::PROCESS;
    EXPECT_EQ(machine.GetStateForTesting(), expected);
}

TEST(StateMachine, DestroyedWithAnOperationQueuedRunsItSafely)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    // Declared outside the machine's scope because the queued operation refers to it after the
    // machine is gone.
    std::promise<void> ran;
    auto* serial = SerialThread::GetInstance();
    (void)serial->Enqueue([released] { released.wait(); });  // keep the executor busy
    {
        StateMachine machine;
        machine.Attach(State::IDLE, KelvoraEvent::INIT_RESOURCES, [&ran] { ran.set_value(); });
        // Queued behind the blocked task, so it cannot run before the machine is destroyed. The
        // destructor must not wait for it either, as release is set only after the scope ends.
        machine.TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
    }
    release.set_value();
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}
