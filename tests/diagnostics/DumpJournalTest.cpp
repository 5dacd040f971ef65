// The journal behind the library's dump: a ring that keeps the last events in order, outcomes
// counted by their kind, and waits and held-back photos that end when they are ended.
#include "diagnostics/DumpJournal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace KelvoraNative {
namespace {

TEST(DumpJournal, KeepsTheLastEventsOldestFirst)
{
    DumpJournal journal;
    // Six events more than the ring holds: events 1 to 6 drop out, so the oldest one kept is
    // "event 7".
    for (size_t i = 1; i <= DumpJournal::kEventCount + 6; ++i) {
        journal.Record("event " + std::to_string(i));
    }
    const DumpJournal::Snapshot snapshot = journal.Read();
    ASSERT_EQ(snapshot.events.size(), DumpJournal::kEventCount);
    EXPECT_EQ(snapshot.events.front().text, "event 7");
    EXPECT_EQ(snapshot.events.back().text, "event " + std::to_string(DumpJournal::kEventCount + 6));
    // Equal times are allowed, since two events recorded in quick succession can get the same
    // clock reading.
    for (size_t i = 1; i < snapshot.events.size(); ++i) {
        EXPECT_LE(snapshot.events[i - 1].steady, snapshot.events[i].steady);
    }
}

TEST(DumpJournal, CountsEachOutcomeByItsKind)
{
    struct Case {
        ProcessResult result;
        DumpJournal::Count kind;
    };
    // clang-format off
    const Case cases[] = {
        {ProcessResult::VASK_SUCCESS, DumpJournal::Count::PROCESSED},
        {ProcessResult::ESCAPE_SUCCESS, DumpJournal::Count::ESCAPED},
        {ProcessResult::CANCEL_SKIP, DumpJournal::Count::CANCELLED},
        {ProcessResult::VASK_ABORT, DumpJournal::Count::ABORTED},
        {ProcessResult::VASK_FAIL, DumpJournal::Count::FAILED},
        {ProcessResult::VASK_TIMEOUT, DumpJournal::Count::FAILED},
        {ProcessResult::VASK_SERVICE_DEAD, DumpJournal::Count::FAILED},
        {ProcessResult::ESCAPE_FAIL, DumpJournal::Count::FAILED},
        {ProcessResult::ERROR_SKIP, DumpJournal::Count::FAILED},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A new journal for each case keeps the counts apart: after one Outcome the expected kind
        // must be 1, the others 0, and the ring must hold just that event.
        DumpJournal journal;
        journal.Outcome("IMG_1", c.result);
        const DumpJournal::Snapshot snapshot = journal.Read();
        for (size_t kind = 0; kind < DumpJournal::kCountKinds; ++kind) {
            EXPECT_EQ(snapshot.counts[kind], kind == static_cast<size_t>(c.kind) ? 1u : 0u) << ToString(c.result);
        }
        ASSERT_EQ(snapshot.events.size(), 1u);
        EXPECT_EQ(snapshot.events.front().text,
                  "photo IMG_1 " + DumpJournal::Word(ToString(c.result)) + ": " + DumpJournal::ToText(c.kind));
    }
}

TEST(DumpJournal, WaitsAndHeldPhotosLastUntilTheyEnd)
{
    DumpJournal journal;
    journal.Begin(DumpJournal::Wait::PROCESS_RESULT, "IMG_1", 15);
    journal.Hold("IMG_2", "kept for the storage retry");
    DumpJournal::Snapshot snapshot = journal.Read();
    const DumpJournal::WaitState& wait = snapshot.waits[static_cast<size_t>(DumpJournal::Wait::PROCESS_RESULT)];
    // `wait` refers into `snapshot`, so these checks have to come before the second Read is
    // assigned over it.
    EXPECT_TRUE(wait.active);
    EXPECT_EQ(wait.what, "IMG_1");
    EXPECT_EQ(wait.boundSeconds, 15);
    EXPECT_EQ(snapshot.held.at("IMG_2"), "kept for the storage retry");
    journal.End(DumpJournal::Wait::PROCESS_RESULT);
    journal.Release("IMG_2");
    snapshot = journal.Read();
    for (const DumpJournal::WaitState& state : snapshot.waits) {
        EXPECT_FALSE(state.active);
    }
    EXPECT_TRUE(snapshot.held.empty());
}

TEST(DumpJournal, ReadWhileOtherThreadsWrite)
{
    DumpJournal journal;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&journal, t] {
            for (int i = 0; i < 500; ++i) {
                journal.Outcome("IMG_" + std::to_string(t), ProcessResult::VASK_SUCCESS);
                // The four writers share the one DISPATCH wait, so one thread's End may fall
                // between another's Begin and End. Its state at a given read depends on timing and
                // is not checked.
                journal.Begin(DumpJournal::Wait::DISPATCH, "", 3);
                journal.End(DumpJournal::Wait::DISPATCH);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The writers may have recorded nothing yet or filled the ring many times over, so only
        // the upper bound can be expected of a read here.
        EXPECT_LE(journal.Read().events.size(), DumpJournal::kEventCount);
    }
    // The total is exact only once the writers have ended: 4 threads times 500 outcomes make 2000,
    // and a lost update would leave it lower.
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(journal.Read().counts[static_cast<size_t>(DumpJournal::Count::PROCESSED)], 2000u);
}

TEST(DumpJournal, WordIsTheWordOfATextForm)
{
    // Three forms are covered: the text inside brackets, the text after "::", and a text with
    // neither, which comes back unchanged.
    EXPECT_EQ(DumpJournal::Word("KelvoraState[BUSY]"), "BUSY");
    EXPECT_EQ(DumpJournal::Word("ProcessResult::VASK_ABORT"), "VASK_ABORT");
    EXPECT_EQ(DumpJournal::Word("common"), "common");
}

}  // namespace
}  // namespace KelvoraNative
