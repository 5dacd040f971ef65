#include "asset/DeferredQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <drx/DRXRecorder.h>

#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

// The defaults describe an ordinary waiting asset: LOW means it has a picture and GENERATIVE that
// it may be drawn. The creation time is text and serves as the sort key.
AssetMsg Make(const std::string& name, const std::string& createTime, AssetQuality quality = AssetQuality::LOW,
              AssetStage stage = AssetStage::GENERATIVE)
{
    AssetMsg msg;
    msg.name = name;
    msg.createTime = createTime;
    msg.type = AssetType::COMMON;
    msg.quality = quality;
    msg.stage = stage;
    return msg;
}

// Turns a null result into readable text, so an unexpected null fails the comparison instead of
// crashing the test.
std::string Name(AssetMsg* msg) { return msg == nullptr ? "<null>" : msg->name; }

void Load(DeferredQueue<AssetMsg>& queue, const std::vector<AssetMsg>& records)
{
    // Each record is copied on purpose: the move below consumes the copy and the caller's case
    // table stays intact.
    for (AssetMsg record : records) {
        queue.Enqueue(std::move(record));
    }
    // Without this step DequeuePtr would find nothing, because Enqueue does not list a record.
    queue.Assemble();
}

// The names DequeuePtr hands out until it has none, each marked as being processed once drawn.
std::vector<std::string> Drain(DeferredQueue<AssetMsg>& queue)
{
    std::vector<std::string> names;
    // The loop ends because DequeuePtr takes the drawn pair out of its list; the stage change
    // plays the part of a caller that starts work on the asset.
    while (AssetMsg* msg = queue.DequeuePtr()) {
        names.push_back(msg->name);
        queue.Access(msg, [](AssetMsg& m) { m.stage = AssetStage::PROCESS; });
    }
    return names;
}

class DeferredQueueTest : public ::testing::Test {
protected:
    // The capture outlives a single test, so lines left by an earlier one could otherwise satisfy
    // a Contains check or spoil a Count.
    void SetUp() override { LogCapture::Get().Clear(); }

    void Fill(const std::vector<AssetMsg>& records) { Load(queue, records); }
    void SetStage(AssetMsg* msg, AssetStage stage)
    {
        queue.Access(msg, [&](AssetMsg& m) { m.stage = stage; });
    }
    void SetQuality(const std::string& name, AssetQuality quality)
    {
        // The name must already be enqueued, since RetrievalPtr answers null for an unknown one.
        // The change does not move the asset between lists; that takes an Assemble.
        queue.Access(queue.RetrievalPtr(name), [&](AssetMsg& m) { m.quality = quality; });
    }

    DeferredQueue<AssetMsg> queue{"common"};
};

TEST_F(DeferredQueueTest, AssembleOrdersNewestFirstByByteOrder)
{
    struct Case {
        std::vector<std::string> times;
        std::vector<std::string> order;
    };
    // In the first row \"100\" sorts below \"99\" because '1' is less than '9', so \"99\" counts
    // as newer and comes out first.
    const std::vector<Case> cases = {
        {{"100", "99"}, {"99", "100"}},  // text order, not numeric
        {{"20231231", "20240101", "20240102"}, {"20240102", "20240101", "20231231"}},
        {{"a", "ab"}, {"ab", "a"}},      // a proper prefix is older
        {{"a", "\xff"}, {"\xff", "a"}},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        // A new queue for each row keeps records of the previous row out of the order.
        DeferredQueue<AssetMsg> fresh("common");
        for (const std::string& t : c.times) {
            fresh.Enqueue(Make(t, t));
        }
        EXPECT_EQ(fresh.DequeuePtr(), nullptr) << "listed only by Assemble";
        fresh.Assemble();
        std::vector<std::string> got;
        // No stage is changed here, which shows that drawing alone is enough to keep a record from
        // coming out twice.
        while (AssetMsg* msg = fresh.DequeuePtr()) {
            got.push_back(msg->name);
        }
        EXPECT_EQ(got, c.order);
    }
}

TEST_F(DeferredQueueTest, DestroyedRecordsCountAsGone)
{
    // Assembling a queue that holds nothing is allowed and leaves exactly one log line.
    queue.Assemble();
    EXPECT_EQ(LogCapture::Get().Count("[Queue::common] queue is empty"), 1u);
    EXPECT_TRUE(queue.IsQueueEmpty());

    // Both records are finished before they are listed. After Assemble they can no longer be
    // looked up by name, and the queue counts as empty although two records were put in.
    Fill({Make("gone", "2", AssetQuality::LOW, AssetStage::DESTROY),
          Make("also", "1", AssetQuality::HIGH, AssetStage::DESTROY)});
    EXPECT_TRUE(LogCapture::Get().Contains("asset gone is destory"));
    EXPECT_FALSE(queue.IsAssetExist("gone"));
    EXPECT_EQ(queue.RetrievalPtr("gone"), nullptr);
    EXPECT_TRUE(queue.IsQueueEmpty());
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] dequeue is nullptr"));

    // There is no Assemble after this, so the two checks below show that emptiness and existence
    // are judged from the stored records, not from the lists.
    queue.Enqueue(Make("live", "3"));
    EXPECT_FALSE(queue.IsQueueEmpty());
    EXPECT_TRUE(queue.IsAssetExist("live"));

    // Indexed, but finished since.
    SetStage(queue.RetrievalPtr("live"), AssetStage::DESTROY);
    EXPECT_FALSE(queue.IsAssetExist("live"));
    EXPECT_TRUE(queue.IsQueueEmpty());
}

TEST_F(DeferredQueueTest, DequeueDropsPairsOfRecordsNoLongerWaiting)
{
    // Listed as a, b, c. The stage changes below leave the pairs of a and b in the list, and
    // DequeuePtr has to pass over both to reach c.
    Fill({Make("a", "3"), Make("b", "2"), Make("c", "1")});
    SetStage(queue.RetrievalPtr("a"), AssetStage::PROCESS);
    SetStage(queue.RetrievalPtr("b"), AssetStage::ESCAPE);
    EXPECT_EQ(Name(queue.DequeuePtr()), "c");
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] dequeue asset::c from: msgQueue"));

    // The dropped pairs are gone: a record that waits again is not found without Requeue.
    SetStage(queue.RetrievalPtr("a"), AssetStage::GENERATIVE);
    // The draw that returned c also discarded the pair of a, so resetting the stage is not enough
    // to make it drawable again.
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
    EXPECT_EQ(queue.FetchHeadAssetName(), "");
}

// The regular list offers a candidate, then the dead list is searched for a newer asset whose
// picture has arrived since; such an asset is handed out first and the candidate keeps its place.
// With no candidate left, dead assets come out newest first. In the last row d3 is newest but
// still empty, so d2 (time 2) beats m1 (time 1); the next draw gives m1, and d3 remains for the
// end.
TEST_F(DeferredQueueTest, DeadPass)
{
    struct Case {
        const char* label;
        std::vector<AssetMsg> records;
        const char* raised;  // dead record raised to LOW after Assemble, or null
        std::vector<std::string> order;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"only dead: newest first whatever its quality",
         {Make("d2", "2", AssetQuality::EMPTY), Make("d1", "1", AssetQuality::ERROR)}, nullptr, {"d2", "d1"}},
        {"newer dead raised to LOW wins over the candidate",
         {Make("m1", "1"), Make("d2", "2", AssetQuality::EMPTY)}, "d2", {"d2", "m1"}},
        {"newer dead still empty: candidate stays, dead comes last",
         {Make("m1", "1"), Make("d2", "2", AssetQuality::EMPTY)}, nullptr, {"m1", "d2"}},
        {"older dead raised: candidate stays",
         {Make("m2", "2"), Make("d1", "1", AssetQuality::EMPTY)}, "d1", {"m2", "d1"}},
        {"first winning pair counts",
         {Make("m1", "1"), Make("d3", "3", AssetQuality::EMPTY), Make("d2", "2", AssetQuality::EMPTY)}, "d2",
         {"d2", "m1", "d3"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture::Get().Clear();
        DeferredQueue<AssetMsg> fresh("common");
        Load(fresh, c.records);
        // Raised only after Load, so the asset is already filed as dead and the draw has to notice
        // its new quality there.
        if (c.raised != nullptr) {
            fresh.Access(fresh.RetrievalPtr(c.raised), [](AssetMsg& m) { m.quality = AssetQuality::LOW; });
        }
        EXPECT_EQ(Drain(fresh), c.order);
    }
}

TEST_F(DeferredQueueTest, DeadPassBiasNamesThePositionOfTheWinner)
{
    Fill({Make("m1", "1"), Make("d3", "3", AssetQuality::EMPTY), Make("d2", "2", AssetQuality::EMPTY)});
    SetQuality("d2", AssetQuality::LOW);
    // The dead list holds d3 at position 0 and d2 at position 1. The search passes d3, which has
    // no picture, and the logged bias is the zero-based position of d2.
    EXPECT_EQ(Name(queue.DequeuePtr()), "d2");
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] deadQueue bias: 1"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] dequeue asset::d2 from: deadQueue"));
    // The candidate that lost to d2 has not been used up and still heads the regular list.
    EXPECT_EQ(queue.FetchHeadAssetName(), "m1");
}

// A put-back asset goes to the front of the selected or the regular list, or to the back of the
// dead list, and waits again.
TEST_F(DeferredQueueTest, RequeuePutsThePairAtTheFrontOfItsList)
{
    // Before x is put back, p is in the selected list, a in the regular one and d in the dead one,
    // so the place of x in the order tells which list took it. Selection outweighs quality: an
    // EMPTY asset that is selected still goes in front of p. An unselected ERROR asset lands
    // behind d although its time 3 is newer than 0.
    struct Case {
        AssetQuality quality;
        bool selected;
        std::vector<std::string> order;
    };
    for (const Case& c : std::vector<Case>{{AssetQuality::LOW, true, {"x", "p", "a", "d"}},
                                           {AssetQuality::EMPTY, true, {"x", "p", "a", "d"}},
                                           {AssetQuality::HIGH, false, {"p", "x", "a", "d"}},
                                           {AssetQuality::ERROR, false, {"p", "a", "d", "x"}}}) {
        SCOPED_TRACE(ToString(c.quality) + (c.selected ? " selected" : ""));
        DeferredQueue<AssetMsg> fresh("common");
        Load(fresh, {Make("p", "2"), Make("a", "1"), Make("d", "0", AssetQuality::ERROR)});
        // Moves p into the selected list, so that a put-back x can be told apart as coming before
        // or after a selected asset.
        fresh.AdjustPriority({"p"}, AssetQuality::LOW, false);
        fresh.Enqueue(Make("x", "3", c.quality));  // indexed, not listed before Requeue
        AssetMsg* x = fresh.RetrievalPtr("x");
        fresh.Access(x, [&](AssetMsg& m) {
            m.stage = AssetStage::PROCESS;
            m.userSelected = c.selected;
        });
        fresh.Requeue(x);
        // Requeue must reset the stage as well as list the pair, because DequeuePtr drops pairs
        // whose record is no longer waiting.
        EXPECT_EQ(fresh.Access(x, [](AssetMsg& m) { return m.stage; }), AssetStage::GENERATIVE);
        EXPECT_EQ(Drain(fresh), c.order);
    }
}

// A record is handed out once per stage change, and a finished one never waits again.
TEST_F(DeferredQueueTest, ARecordIsHandedOutOnceAndAFinishedOneNeverReturns)
{
    // Selected while it is in the regular list, it is listed twice.
    Fill({Make("a", "2"), Make("b", "1")});
    queue.AdjustPriority({"a"}, AssetQuality::LOW, false);
    AssetMsg* first = queue.DequeuePtr();
    ASSERT_EQ(Name(first), "a");
    EXPECT_EQ(Name(queue.DequeuePtr()), "b");  // its stage was not changed by the taker
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
    // Finished, then put back (a late requeue): it stays finished and is never handed out.
    SetStage(first, AssetStage::DESTROY);
    queue.Requeue(first);
    EXPECT_EQ(queue.Access(first, [](AssetMsg& m) { return m.stage; }), AssetStage::DESTROY);
    EXPECT_TRUE(LogCapture::Get().Contains("asset a is finished, not requeued"));
    queue.Assemble();
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
}

// An asset drawn from the dead list (still without its picture) is listed there again by an
// Assemble while it is processed; it must not be handed out a second time, neither once it has
// finished nor while it is still being processed, even if its picture arrived meanwhile.
TEST_F(DeferredQueueTest, AssetDrawnFromTheDeadListIsNotHandedOutAgain)
{
    // In the rows with another waiting asset, e has time 2 and a picture, so it would beat m1 with
    // time 1 on age and quality alone; its stage has to rule it out.
    struct Case {
        const char* label;
        AssetStage stage;   // of the drawn asset after the Assemble
        bool raised;        // its picture arrived while it was processed
        bool otherWaiting;  // an older asset waits in the regular list
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"finished", AssetStage::DESTROY, false, false, {}},
        {"still processing", AssetStage::PROCESS, false, false, {}},
        {"processing, raised, beside a waiting asset", AssetStage::PROCESS, true, true, {"m1"}},
        {"finished, raised, beside a waiting asset", AssetStage::DESTROY, true, true, {"m1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeferredQueue<AssetMsg> fresh("common");
        Load(fresh, {Make("e", "2", AssetQuality::EMPTY)});
        AssetMsg* drawn = fresh.DequeuePtr();
        ASSERT_EQ(Name(drawn), "e");
        fresh.Access(drawn, [](AssetMsg& m) { m.stage = AssetStage::PROCESS; });
        if (c.otherWaiting) {
            // Added before the Assemble below so that it is listed in the same pass as e.
            fresh.Enqueue(Make("m1", "1"));
        }
        fresh.Assemble();
        EXPECT_TRUE(fresh.IsAssetDead("e"));
        // Stage and quality change only after the Assemble, so the dead list still holds a pair
        // made from the earlier state.
        fresh.Access(drawn, [&](AssetMsg& m) {
            m.stage = c.stage;
            if (c.raised) {
                m.quality = AssetQuality::LOW;
            }
        });
        EXPECT_EQ(Drain(fresh), c.order);
    }
}

// The dead list hands out what has no picture, to be skipped as broken; an asset registered
// now that still waits for its first picture keeps its place there until the picture arrives.
TEST_F(DeferredQueueTest, DeadPassLeavesARegisteredAssetWaitingForItsPicture)
{
    // Both records are EMPTY and this one is newer; the way it was enqueued is what makes the
    // queue hold it back while old is handed out.
    queue.EnqueueRegistered(Make("new", "2", AssetQuality::EMPTY));
    queue.Enqueue(Make("old", "1", AssetQuality::EMPTY));  // read back from the table
    queue.Assemble();
    EXPECT_EQ(Name(queue.DequeuePtr()), "old");
    // Null here does not mean the dead list is empty: the next check still finds new in it.
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
    EXPECT_TRUE(queue.IsAssetDead("new"));
    // A registered asset waiting for its picture counts as alive although it is EMPTY, so the
    // store is kept. The other EMPTY record is not counted.
    EXPECT_EQ(queue.RemoveIf(), 1);

    // No Assemble is needed after the picture arrives, because the dead list is examined again at
    // the next draw.
    SetQuality("new", AssetQuality::LOW);
    EXPECT_EQ(Name(queue.DequeuePtr()), "new");
}

TEST_F(DeferredQueueTest, AssembleRebuildsTheDeadList)
{
    Fill({Make("e", "1", AssetQuality::EMPTY)});
    EXPECT_TRUE(queue.IsAssetDead("e"));
    SetQuality("e", AssetQuality::LOW);
    // Sorts e again by its present quality, which moves it from the dead list to the regular one.
    queue.Assemble();
    EXPECT_FALSE(queue.IsAssetDead("e")) << "the dead list is cleared before it is filled again";
    EXPECT_EQ(queue.FetchHeadAssetName(), "e");
    // A single e shows that the second Assemble did not leave a duplicate pair behind.
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"e"});
}

// Assemble lists only what changed since the last one; what it leaves is where a sort of the whole
// store would put it.
TEST_F(DeferredQueueTest, AssembleGivesEveryChangedRecordItsPlace)
{
    Fill({Make("m4", "4"), Make("m3", "3"), Make("m2", "2"), Make("e1", "1", AssetQuality::EMPTY)});
    // Put back at the front after a failed try, then sorted to its place again.
    AssetMsg* m4 = queue.DequeuePtr();
    ASSERT_EQ(Name(m4), "m4");
    queue.Enqueue(Make("m5", "5"));
    queue.EnqueueRegistered(Make("n6", "6", AssetQuality::EMPTY));
    queue.AccessNamed("n6", [](AssetMsg& m) { m.quality = AssetQuality::LOW; });  // its picture arrived
    queue.AccessNamed("e1", [](AssetMsg& m) { m.quality = AssetQuality::LOW; });
    SetStage(queue.RetrievalPtr("m3"), AssetStage::PROCESS);  // drawn elsewhere: dropped when met
    queue.Requeue(queue.RetrievalPtr("m3"));
    queue.Requeue(m4);
    queue.Assemble();
    EXPECT_FALSE(queue.IsAssetDead("e1"));
    EXPECT_EQ(queue.FetchHeadAssetName(), "n6");
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"n6", "m5", "m4", "m3", "m2", "e1"}));

    // Records handed out and not put back are listed again, and met again only once put back.
    queue.Assemble();
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
    for (const char* name : {"m2", "n6"}) {
        SetStage(queue.RetrievalPtr(name), AssetStage::GENERATIVE);
        queue.Requeue(queue.RetrievalPtr(name));
    }
    queue.Assemble();
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"n6", "m2"}));
}

// Whatever happened to the records since the last Assemble (stored, given their picture, handed
// out and put back, held, finished), after an Assemble they are handed out as a sort of the whole
// store lists them: the waiting ones with a picture newest first, then the others newest first,
// except those registered now and still waiting for their picture.
TEST_F(DeferredQueueTest, AfterAnyHistoryAssembleHandsOutInTheOrderOfAFullSort)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        DeferredQueue<AssetMsg> fresh("common");
        struct Known {
            AssetQuality quality;
            bool registered;
            AssetMsg* held = nullptr;  // handed out and not put back
            bool finished = false;
        };
        std::map<std::string, Known> known;  // by name; names order as their times do
        std::vector<AssetMsg*> held;
        int next = 0;
        for (int step = 0; step < 120; ++step) {
            switch (pick(6)) {
                case 0:
                case 1: {
                    // A time among the earlier ones or past them, so that new records land anywhere.
                    const int time = 1000000 + static_cast<int>(pick(1000)) * 1000 + next++;
                    const std::string name = "T" + std::to_string(time);
                    const AssetQuality quality = pick(3) == 0 ? AssetQuality::EMPTY : AssetQuality::LOW;
                    const bool registered = pick(2) == 0;
                    registered ? fresh.EnqueueRegistered(Make(name, name, quality))
                               : fresh.Enqueue(Make(name, name, quality));
                    known.try_emplace(name, Known{quality, registered});
                    break;
                }
                case 2:
                    if (!known.empty()) {
                        auto it = std::next(known.begin(), pick(static_cast<uint32_t>(known.size())));
                        if (!it->second.finished && it->second.quality == AssetQuality::EMPTY) {
                            fresh.AccessNamed(it->first, [](AssetMsg& m) { m.quality = AssetQuality::LOW; });
                            it->second.quality = AssetQuality::LOW;
                        }
                    }
                    break;
                case 3:
                    if (AssetMsg* msg = fresh.DequeuePtr()) {
                        known.at(msg->name).held = msg;
                        held.push_back(msg);
                    }
                    break;
                case 4:
                    if (!held.empty()) {
                        const size_t i = pick(static_cast<uint32_t>(held.size()));
                        AssetMsg* msg = held[i];
                        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
                        Known& k = known.at(msg->name);
                        k.held = nullptr;
                        if (pick(3) == 0) {
                            fresh.Access(msg, [](AssetMsg& m) { m.stage = AssetStage::DESTROY; });
                            k.finished = true;
                        } else {
                            fresh.Access(msg, [](AssetMsg& m) { m.stage = AssetStage::PROCESS; });
                            fresh.Requeue(msg);
                        }
                    }
                    break;
                default: fresh.Assemble(); break;
            }
        }
        fresh.Assemble();
        std::vector<std::string> withPicture;
        std::vector<std::string> without;
        for (auto it = known.rbegin(); it != known.rend(); ++it) {
            const Known& k = it->second;
            if (k.finished || k.held != nullptr) {
                EXPECT_EQ(fresh.IsAssetExist(it->first), !k.finished) << it->first;
                continue;
            }
            if (k.quality == AssetQuality::LOW) {
                withPicture.push_back(it->first);
            } else if (!k.registered) {
                without.push_back(it->first);
            }
        }
        std::vector<std::string> expected = withPicture;
        expected.insert(expected.end(), without.begin(), without.end());
        EXPECT_EQ(Drain(fresh), expected);
    }
}

// A finished record leaves the index at the next Assemble; a photo of the same name registered
// afterwards is the one found and handed out.
TEST_F(DeferredQueueTest, AssembleIndexesTheLiveRecordOfANameRegisteredAgain)
{
    Fill({Make("same", "1"), Make("other", "0")});
    AssetMsg* first = queue.DequeuePtr();
    SetStage(first, AssetStage::DESTROY);
    queue.EnqueueRegistered(Make("same", "2", AssetQuality::LOW));
    EXPECT_EQ(queue.RetrievalPtr("same"), first) << "indexed under its name until the next Assemble";
    queue.Assemble();
    AssetMsg* again = queue.RetrievalPtr("same");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->createTime, "2");
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"same", "other"}));
}

// An Assemble writes a bounded number of per-asset lines, whatever the queue holds, and says how
// many it left out.
TEST_F(DeferredQueueTest, AssembleLinesStayBoundedAndCountWhatIsLeftOut)
{
    constexpr int kRecords = 200;
    std::vector<AssetMsg> records;
    for (int i = 0; i < kRecords; ++i) {
        records.push_back(Make("IMG_" + std::to_string(i), std::to_string(1000 + i)));
    }
    Fill(records);
    const auto perAsset = [] {
        const std::vector<kelvora_test::LogLine> lines = LogCapture::Get().Lines();
        return std::count_if(lines.begin(), lines.end(), [](const kelvora_test::LogLine& line) {
            return line.text.find("[Queue::common] IMG_") != std::string::npos;
        });
    };
    const long shown = perAsset();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 20);
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] vec size: 200"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] ... " + std::to_string(kRecords - shown) + " more"));

    // The next report shows what changed since.
    LogCapture::Get().Clear();
    queue.Enqueue(Make("IMG_new", "2000"));
    queue.Assemble();
    EXPECT_EQ(perAsset(), 1);
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] IMG_new, "));
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] ... 200 more"));
}

// The answer says what will happen: a photo on its way to the host (escaping, or finished with its
// picture) is answered FAILED and left unmarked, so that its paths stay those of a kept photo.
TEST_F(DeferredQueueTest, CancelAnswersByStage)
{
    struct Case {
        AssetStage stage;
        AssetQuality quality;
        bool cancelledBefore;
        CancelProcessResult answer;
        bool marked;
    };
    const Case cases[] = {
        {AssetStage::GENERATIVE, AssetQuality::LOW, false, CancelProcessResult::SUCCESS, true},
        {AssetStage::ACTIVE, AssetQuality::LOW, false, CancelProcessResult::SUCCESS, true},
        {AssetStage::PROCESS, AssetQuality::HIGH, false, CancelProcessResult::PROCESSING, true},
        {AssetStage::ESCAPE, AssetQuality::LOW, false, CancelProcessResult::FAILED, false},
        {AssetStage::POSTPROC, AssetQuality::LOW, false, CancelProcessResult::FAILED, false},
        {AssetStage::DESTROY, AssetQuality::LOW, false, CancelProcessResult::FAILED, false},
        {AssetStage::DESTROY, AssetQuality::EMPTY, false, CancelProcessResult::SUCCESS, true},
        {AssetStage::DESTROY, AssetQuality::LOW, true, CancelProcessResult::SUCCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToString(c.stage) + " " + ToString(c.quality) + (c.cancelledBefore ? " cancelled" : ""));
        DeferredQueue<AssetMsg> fresh("common");
        AssetMsg msg = Make("x", "1", c.quality, c.stage);
        msg.isCancel = c.cancelledBefore;
        fresh.Enqueue(std::move(msg));
        EXPECT_EQ(fresh.Cancel("x"), c.answer);
        EXPECT_EQ(fresh.Access(fresh.RetrievalPtr("x"), [](AssetMsg& m) { return m.isCancel.load(); }), c.marked);
    }
    EXPECT_EQ(queue.Cancel("unknown"), CancelProcessResult::INVALID);
}

// A finished record that an Assemble dropped from the index may still be publishing: it answers.
TEST_F(DeferredQueueTest, CancelOfAFinishedRecordOutOfTheIndexFails)
{
    Fill({Make("x", "1", AssetQuality::LOW, AssetStage::DESTROY)});
    queue.Assemble();
    ASSERT_EQ(queue.RetrievalPtr("x"), nullptr);
    EXPECT_EQ(queue.Cancel("x"), CancelProcessResult::FAILED);
}

TEST_F(DeferredQueueTest, RemoveIfEmptiesOnlyWhenNothingIsAlive)
{
    // RemoveIf returns how many assets are alive and empties the store only when that is 0. One
    // waiting asset beside a destroyed one gives 1 and keeps both; two destroyed ones give 0 and
    // are reported by quality, as high:1 and low:1, while two EMPTY ones are reported as error:2.
    struct Case {
        const char* label;
        std::vector<AssetMsg> records;
        int32_t alive;
        const char* record;  // tail of the clean-up record, when the store is emptied
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"one waiting asset", {Make("a", "1", AssetQuality::LOW)}, 1, nullptr},
        {"waiting and destroyed",
         {Make("a", "1", AssetQuality::HIGH), Make("b", "2", AssetQuality::LOW, AssetStage::DESTROY)}, 1, nullptr},
        {"only destroyed",
         {Make("a", "1", AssetQuality::HIGH, AssetStage::DESTROY), Make("b", "2", AssetQuality::LOW, AssetStage::DESTROY)},
         0, ";assetType:common;high:1;low:1;cancel:0;error:0"},
        {"only empty", {Make("a", "1", AssetQuality::EMPTY), Make("b", "2", AssetQuality::EMPTY)}, 0,
         ";assetType:common;high:0;low:0;cancel:0;error:2"},
    };
    // clang-format on
    DRX::testing::DRXRecorder& recorder = DRX::testing::InstallRecorder();
    // The recorder is shared by all rows and its events add up, so the expected total grows by one
    // only for a row that empties its store.
    size_t posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture::Get().Clear();
        DeferredQueue<AssetMsg> fresh("common");
        Load(fresh, c.records);
        EXPECT_EQ(fresh.RemoveIf(), c.alive);
        if (c.alive != 0) {
            EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] there are still assets in assetVec "));
            // A store that is kept must still answer for its records by name.
            EXPECT_NE(fresh.RetrievalPtr("a"), nullptr);
            continue;
        }
        EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] remove assetVec success"));
        EXPECT_EQ(fresh.RetrievalPtr("a"), nullptr);
        EXPECT_EQ(fresh.DequeuePtr(), nullptr);
        // Waits for this row's record before reading the last event; the assertion also stops the
        // test before back() could be called on an empty list.
        ASSERT_TRUE(recorder.WaitForCount(++posted));
        const std::string text = recorder.Events().back().record;
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix.
        EXPECT_EQ(text.rfind("mode:2;", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(c.record)) << text;
    }
    // Ends the recording, so that queues in later tests do not report to this recorder.
    DRX::testing::UninstallClient();
}

TEST_F(DeferredQueueTest, AdjustPriorityMovesSelectedAndCommonNeighbours)
{
    struct Case {
        const char* queueName;
        bool extra;
        std::vector<std::string> order;
    };
    // The sorted order is t5, t4, t3, t2, t1. With extra set, t3 is followed by its older
    // neighbour t2 and then its newer neighbour t4, leaving t5 and t1. Without extra only t3
    // moves, and the aigc queue ignores the flag.
    for (const Case& c : std::vector<Case>{{"common", true, {"t3", "t2", "t4", "t5", "t1"}},
                                           {"common", false, {"t3", "t5", "t4", "t2", "t1"}},
                                           {"aigc", true, {"t3", "t5", "t4", "t2", "t1"}}}) {
        SCOPED_TRACE(std::string(c.queueName) + (c.extra ? " extra" : ""));
        DeferredQueue<AssetMsg> fresh(c.queueName);
        for (int i = 1; i <= 5; ++i) {
            fresh.Enqueue(Make("t" + std::to_string(i), std::to_string(i), AssetQuality::LOW));
        }
        fresh.Assemble();
        fresh.AdjustPriority({"t3"}, AssetQuality::HIGH, c.extra);
        // Returns a copy taken inside Access, so the three fields checked below belong to the same
        // moment.
        AssetMsg selected = fresh.Access(fresh.RetrievalPtr("t3"), [](AssetMsg& m) { return m; });
        EXPECT_TRUE(selected.userSelected);
        EXPECT_EQ(selected.quality, AssetQuality::HIGH);
        EXPECT_EQ(selected.priority, AssetPriority::HIGH_SPEED);
        EXPECT_EQ(Drain(fresh), c.order);
    }
}

// Opening a photo sets the quality the host asks for, except that an asset without an
// unprocessed picture (serialized only) never becomes one that could be escaped with nothing.
TEST_F(DeferredQueueTest, AdjustPriorityKeepsAnAssetWithoutPictureUnescapable)
{
    struct Case {
        AssetQuality stored;
        AssetQuality asked;
        AssetQuality after;
    };
    constexpr AssetQuality kSerialized = AssetQuality::HIGH_WITHOUT_ESCAPE;
    // A serialized-only asset keeps its quality whichever way it is asked, yet is still selected
    // and given high speed. For the others the request wins in both directions, so HIGH can also
    // drop to LOW.
    for (const Case& c : std::vector<Case>{{kSerialized, AssetQuality::LOW, kSerialized},
                                           {kSerialized, AssetQuality::HIGH, kSerialized},
                                           {AssetQuality::LOW, AssetQuality::HIGH, AssetQuality::HIGH},
                                           {AssetQuality::HIGH, AssetQuality::LOW, AssetQuality::LOW}}) {
        SCOPED_TRACE(ToString(c.stored) + " asked " + ToString(c.asked));
        DeferredQueue<AssetMsg> fresh("common");
        Load(fresh, {Make("x", "1", c.stored)});
        fresh.AdjustPriority({"x"}, c.asked, false);
        const AssetMsg x = fresh.Access(fresh.RetrievalPtr("x"), [](AssetMsg& m) { return m; });
        EXPECT_EQ(x.quality, c.after);
        EXPECT_TRUE(x.userSelected);
        EXPECT_EQ(x.priority, AssetPriority::HIGH_SPEED);
    }
}

TEST_F(DeferredQueueTest, AdjustPrioritySkipsProcessingDeadAndUnknownAssets)
{
    Fill({Make("busy", "3"), Make("dead", "2", AssetQuality::EMPTY), Make("idle", "1")});
    SetStage(queue.RetrievalPtr("busy"), AssetStage::PROCESS);
    // Three of the four names must be passed over for different reasons without stopping the call,
    // since idle comes last and still has to be selected.
    queue.AdjustPriority({"busy", "dead", "nobody", "idle"}, AssetQuality::HIGH, false);
    EXPECT_TRUE(LogCapture::Get().Contains("asset busy is already being processed"));
    EXPECT_TRUE(LogCapture::Get().Contains("asset dead in the deadVec"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] prioQueue: idle"));
    EXPECT_EQ(Name(queue.DequeuePtr()), "idle");

    // A new call clears the previous selection.
    queue.AdjustPriority({}, AssetQuality::HIGH, false);
    EXPECT_TRUE(queue.IsPrioEmpty());
    EXPECT_FALSE(queue.Access(queue.RetrievalPtr("idle"), [](AssetMsg& m) { return m.userSelected; }));

    // The neighbours are moved only beside a selected asset that was moved itself.
    LogCapture::Get().Clear();
    queue.AdjustPriority({"busy"}, AssetQuality::HIGH, true);
    EXPECT_TRUE(queue.IsPrioEmpty());
    EXPECT_FALSE(LogCapture::Get().Contains("add extra priority"));
}

TEST_F(DeferredQueueTest, FetchHeadLooksAtTheRegularListOnly)
{
    Fill({Make("x", "1")});
    AssetMsg* x = queue.DequeuePtr();
    queue.Access(x, [](AssetMsg& m) { m.userSelected = true; });
    queue.Requeue(x);
    // Being selected sends x to the selected list when put back, so the queue has something to
    // draw while the regular head is an empty name.
    EXPECT_FALSE(queue.IsPrioEmpty());
    EXPECT_EQ(queue.FetchHeadAssetName(), "");
}

TEST_F(DeferredQueueTest, SecondRecordOfANameStaysUnindexed)
{
    AssetMsg first = Make("same", "1");
    // Marks the first record, so that the lookup below can tell which of the two it found.
    first.rollbackCount = 1;
    queue.Enqueue(std::move(first));
    queue.Enqueue(Make("same", "2"));
    EXPECT_EQ(queue.RetrievalPtr("same")->rollbackCount, 1);
    queue.Assemble();
    // The second record is stored all the same; only the lookup by name keeps to the first one.
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] vec size: 2"));

    // Cleared so that the check below proves that looking up an unknown name logs nothing.
    LogCapture::Get().Clear();
    EXPECT_EQ(queue.RetrievalPtr("never"), nullptr);
    EXPECT_TRUE(LogCapture::Get().Lines().empty());
}

TEST_F(DeferredQueueTest, DumpsShowWaitingNames)
{
    Fill({Make("a", "3"), Make("b", "2"), Make("c", "1", AssetQuality::ERROR)});
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] msgQueue: a | b"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] deadQueue: c"));
    LogCapture::Get().Clear();
    // Draws a. With nothing selected, this also logs that the selected list is empty.
    queue.DequeuePtr();
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] prioQueu is empty"));
    EXPECT_EQ(Name(queue.DequeuePtr()), "b");
    EXPECT_EQ(queue.Dequeue().name, "c");
    LogCapture::Get().Clear();
    // All three lists are used up by now, so one more draw reports the regular and the dead list
    // as empty.
    queue.DequeuePtr();
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] msgQueue is empty"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::common] deadQueu is empty"));
}

// A log line cannot carry more than the platform's payload (4068 bytes with tag and prefix), so a
// long list is dumped only up to that size and ends with the number of names left out.
TEST_F(DeferredQueueTest, LongDumpsStayWithinALogLine)
{
    // Each name has at least 18 characters, so 1500 of them need at least 27000 bytes and every
    // list must be cut short.
    constexpr int kEach = 1500;
    std::vector<std::string> selected;
    for (int i = 0; i < kEach; ++i) {
        // Starting at 10000 keeps all numbers five digits long, so text order and numeric order
        // agree.
        const std::string id = std::to_string(10000 + i);
        queue.Enqueue(Make("IMG_20240501_" + id, "2" + id));
        queue.Enqueue(Make("DEAD_20240501_" + id, "1" + id, AssetQuality::EMPTY));
        selected.push_back("IMG_20240501_" + id);
    }
    queue.Assemble();
    // Selecting every IMG name fills the third list, which would otherwise be too short to be cut.
    queue.AdjustPriority(selected, AssetQuality::LOW, false);
    for (const char* list : {"msgQueue: ", "prioQueue: ", "deadQueue: "}) {
        SCOPED_TRACE(list);
        std::string dump;  // the first one, written before any name was selected or drawn
        for (const kelvora_test::LogLine& line : LogCapture::Get().Lines()) {
            if (dump.empty() && line.text.find(std::string("[Queue::common] ") + list) != std::string::npos) {
                dump = line.text;
            }
        }
        ASSERT_FALSE(dump.empty());
        EXPECT_LT(dump.size() + std::string("Kelvora_Queue").size() + 3, 4068u);
        const size_t more = dump.rfind("... ");
        ASSERT_NE(more, std::string::npos) << dump;
        ASSERT_TRUE(dump.ends_with(" more")) << dump;
        // Names are joined with a bar and contain none themselves, so bars plus one gives the
        // names shown.
        const size_t shown = std::count(dump.begin(), dump.end(), '|') + 1;
        // Shown and left-out names must add up to 1500: with 190 names shown, the line has to end
        // in \"... 1310 more\". The offset 4 skips the dots and the blank, and stoul stops at the
        // blank after the number.
        EXPECT_EQ(shown + std::stoul(dump.substr(more + 4)), static_cast<size_t>(kEach)) << dump;
    }
}

// A record handed out keeps its address and its fields stay consistent while other threads
// enqueue (growing the store), sort and draw; the writer goes through the queue lock.
TEST_F(DeferredQueueTest, HeldRecordSurvivesConcurrentEnqueueAndSort)
{
    Fill({Make("held", "0")});
    AssetMsg* held = queue.DequeuePtr();
    ASSERT_NE(held, nullptr);
    constexpr int kRounds = 300;
    // Counts the three threads and the test's own thread, so the loops start together and really
    // overlap.
    std::latch start(4);
    std::thread writer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            queue.Access(held, [i](AssetMsg& m) {
                m.stage = (i % 2) ? AssetStage::PROCESS : AssetStage::POSTPROC;
                m.quality = (i % 2) ? AssetQuality::HIGH : AssetQuality::LOW;
                m.rollbackCount = i;
                m.isCancel = (i % 3) == 0;
            });
        }
    });
    std::thread producer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            // Adds 300 records beside the held one, which makes the store grow while a pointer
            // into it is in use. All times sort above \"0\", so the new assets are newer than
            // held.
            queue.Enqueue(Make("p" + std::to_string(i), std::to_string(1000 + i)));
            if (i % 10 == 0) {
                queue.Assemble();
            }
        }
    });
    std::thread consumer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            // Each drawn record is put back, so the lists do not run dry while the producer keeps
            // sorting.
            if (AssetMsg* msg = queue.DequeuePtr()) {
                queue.Requeue(msg);
            }
            // The results do not matter here; these calls are made to compete with the other
            // threads for the queue.
            queue.FetchHeadAssetName();
            queue.IsQueueEmpty();
            // Sets the cancel flag at unpredictable moments, which is why the final checks leave
            // that flag out.
            queue.Cancel("held");
        }
    });
    start.arrive_and_wait();
    writer.join();
    producer.join();
    consumer.join();
    // The same pointer must come back after the growth, since callers keep it while they work on
    // the asset.
    EXPECT_EQ(queue.RetrievalPtr("held"), held);
    // The writer's last round stores 299, so the expected text is \"held/299\"; any other number
    // would mean a lost or overwritten update.
    EXPECT_EQ(queue.Access(held, [](AssetMsg& m) { return m.name + "/" + std::to_string(m.rollbackCount); }),
              "held/" + std::to_string(kRounds - 1));
}

// The session, the strategy engine and the image generator read a held record's changing fields
// straight through the pointer while the manager and the host change them under the queue lock;
// each field is read and written whole, so no reader ever races a writer.
TEST_F(DeferredQueueTest, HeldRecordReadThroughThePointerWhileOthersWriteIt)
{
    Fill({Make("held", "0")});
    AssetMsg* held = queue.DequeuePtr();
    ASSERT_NE(held, nullptr);
    constexpr int kRounds = 500;
    std::latch start(3);
    std::thread writer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            queue.Access(held, [i](AssetMsg& m) { m.quality = (i % 2) ? AssetQuality::HIGH : AssetQuality::LOW; });
            // Nothing in this test clears the flag again, so the reader sees it change at most
            // once and the final check can rely on it.
            queue.Cancel("held");
        }
    });
    std::thread reader([&] {
        start.arrive_and_wait();
        int known = 0;
        for (int i = 0; i < kRounds; ++i) {
            // Read once into a local, because the writer could change the field between the
            // comparisons below.
            AssetQuality quality = held->quality;
            // Adds 1 for a valid value and 0 for anything else, so a single damaged read would
            // leave the total below 500.
            known += quality == AssetQuality::HIGH || quality == AssetQuality::LOW || quality == AssetQuality::EMPTY;
            if (held->isCancel) {
                // Writes directly through the pointer, outside Access, while Cancel on the other
                // thread chooses its answer by this same field.
                held->stage = AssetStage::PROCESS;
            }
        }
        EXPECT_EQ(known, kRounds);
    });
    start.arrive_and_wait();
    writer.join();
    reader.join();
    EXPECT_TRUE(held->isCancel);
}

}  // namespace
