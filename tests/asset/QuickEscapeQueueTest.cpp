/*
 * Checks how a queue hands records to its listener: directly on Enqueue when nothing waits, and
 * one stored record per Enqueue, oldest first, when records piled up before registration. The
 * fixture clears the shared log capture before each test, and the listener appends names to a
 * vector, so the vector shows the delivery order. That vector is captured by reference and must
 * outlive the last Enqueue.
 */
#include "asset/QuickEscapeQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

AssetMsg Named(const std::string& name)
{
    AssetMsg msg;
    msg.name = name;
    msg.isQuickPublish = true;
    return msg;
}

class QuickEscapeQueueTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Clear(); }
    void Listen(std::vector<std::string>& into)
    {
        queue.RegisterListener([&into](AssetMsg msg) { into.push_back(msg.name); });
    }
    QuickEscapeQueue<AssetMsg> queue{"quick"};
};

TEST_F(QuickEscapeQueueTest, ListenerReceivesEachRecordOnce)
{
    std::vector<std::string> seen;
    Listen(seen);
    queue.Enqueue(Named("A"));
    EXPECT_EQ(seen, std::vector<std::string>{"A"});
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Queue", "Enqueue["), 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("[Queue::quick] msg push in quickEscapeQueue"));
    queue.Enqueue(Named("B"));
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
}

TEST_F(QuickEscapeQueueTest, RecordsStoredBeforeTheListenerDrainOldestFirst)
{
    queue.Enqueue(Named("A"));
    queue.Enqueue(Named("B"));
    queue.Enqueue(Named("C"));
    // Both lookups return null although three records wait, and they take nothing away: A is still
    // delivered below.
    EXPECT_EQ(queue.DequeuePtr(), nullptr);
    EXPECT_EQ(queue.RetrievalPtr("A"), nullptr);

    std::vector<std::string> seen;
    Listen(seen);
    // With A, B and C waiting, this call stores D and delivers A, so the backlog stays at three.
    queue.Enqueue(Named("D"));
    EXPECT_EQ(seen, std::vector<std::string>{"A"});
    queue.Enqueue(Named("E"));
    queue.Enqueue(Named("F"));
    queue.Enqueue(Named("G"));
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "D"}));  // three still wait
}

TEST_F(QuickEscapeQueueTest, EmptyListenerKeepsThePreviousOne)
{
    std::vector<std::string> seen;
    Listen(seen);
    queue.RegisterListener({});
    queue.Enqueue(Named("A"));
    EXPECT_EQ(seen, std::vector<std::string>{"A"});
    EXPECT_EQ(queue.GetName(), "quick");
}

}  // namespace
