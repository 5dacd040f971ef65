// The HIDL clients' death recipient against a client that goes away: a notice already inside holds
// the client's destruction back until it is done, and a notice after the gate closed reaches nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "camera/HidlDeathRecipient.h"
#include "concurrency/CallGate.h"

namespace KelvoraNative {
namespace {

using namespace std::chrono_literals;

// Stands for a client: counts the notices it is told of, and can hold one inside until released.
struct GoingClient {
    std::atomic<int> deaths{0};
    std::promise<void> entered;
    std::shared_future<void> release;
    bool hold = false;

    void DealServiceDied()
    {
        deaths++;
        if (hold) {
            entered.set_value();
            release.wait();
        }
    }
};

TEST(HidlDeathRecipient, NoticeRunningHoldsTheClosingBackAndLaterNoticesReachNothing)
{
    auto gate = std::make_shared<CallGate>();
    GoingClient client;
    std::promise<void> releaseNotice;
    client.release = releaseNotice.get_future().share();
    client.hold = true;
    android::sp<HidlDeathRecipient<GoingClient>> recipient(new HidlDeathRecipient<GoingClient>(&client, gate));

    std::thread binder([&] { recipient->serviceDied(1, nullptr); });
    ASSERT_EQ(client.entered.get_future().wait_for(30s), std::future_status::ready);

    // The client's destructor closes the gate first: it must wait for the notice inside.
    auto closed = std::async(std::launch::async, [&] { gate->Close(); });
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
    releaseNotice.set_value();
    ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
    binder.join();

    client.hold = false;
    recipient->serviceDied(2, nullptr);
    EXPECT_EQ(client.deaths.load(), 1);
}

}  // namespace
}  // namespace KelvoraNative
