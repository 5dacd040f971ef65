// The lifetime guard with real threads: a call inside holds the owner's destruction back, a call
// after the close never reaches the owner, and a death cookie stops naming its owner once the gate
// closes or goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "concurrency/CallGate.h"

namespace KelvoraNative {
namespace {

using namespace std::chrono_literals;

// An owner that closes its gate first thing in its destructor and marks itself dead after it; a
// call that reaches it reads `alive`.
struct Owner {
    std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();
    std::atomic<bool> alive{true};
    std::atomic<int> calls{0};
    ~Owner()
    {
        gate->Close();
        alive = false;
    }
    void Touch()
    {
        EXPECT_TRUE(alive.load());
        calls++;
    }
};

// Waits, within a generous bound, until `gate` has begun closing.
bool ClosingBegun(CallGate& gate)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (gate.IsOpen()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(CallGate, CallInsideHoldsTheDestructorBackAndLaterCallsReachNothing)
{
    auto owner = std::make_unique<Owner>();
    std::shared_ptr<CallGate> gate = owner->gate;
    Owner* self = owner.get();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::thread caller([&] {
        gate->Run([&] {
            entered.set_value();
            released.wait();
            self->Touch();  // the destructor has begun, but waits for this call
        });
    });
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        owner.reset();
        destroyed = true;
    });
    ASSERT_TRUE(ClosingBegun(*gate));
    // Closed and still waiting: the call inside holds it, and a new call is turned away.
    EXPECT_FALSE(destroyed.load());
    EXPECT_FALSE(gate->Run([&] { self->Touch(); }));
    EXPECT_FALSE(gate->Enter());

    release.set_value();
    caller.join();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // After the owner is gone the gate still answers, and lets nothing through.
    EXPECT_FALSE(gate->Run([] { ADD_FAILURE() << "reached a destroyed owner"; }));
}

TEST(CallGate, PassesNestAndAReopenedGateLetsCallsInAgain)
{
    CallGate gate;
    {
        CallGate::Pass outer = gate.Enter();
        ASSERT_TRUE(outer);
        // A call that calls in again on the same thread is let in (no self-deadlock).
        EXPECT_TRUE(gate.Run([] {}));
    }
    gate.Close();
    EXPECT_FALSE(gate.Run([] {}));
    gate.Open();
    EXPECT_TRUE(gate.Run([] {}));

    CallGate closed(false);
    EXPECT_FALSE(closed.Enter());
    closed.Open();
    EXPECT_TRUE(closed.Enter());
}

TEST(CallGate, DeathCookieNamesItsOwnerOnlyWhileTheGateIsOpen)
{
    int owner = 0;
    void* reached = nullptr;
    void* cookie = nullptr;
    {
        CallGate gate;
        cookie = gate.CookieFor(&owner);
        ASSERT_NE(cookie, nullptr);
        EXPECT_NE(cookie, static_cast<void*>(&owner));  // never the owner's address
        {
            CallGate::Pass pass = CallGate::EnterCookie(cookie, reached);
            EXPECT_TRUE(pass);
            EXPECT_EQ(reached, &owner);
        }
        gate.Close();
        EXPECT_FALSE(CallGate::EnterCookie(cookie, reached));
        EXPECT_EQ(reached, nullptr);
        EXPECT_EQ(gate.CookieFor(&owner), nullptr);
    }
    // The gate is gone: its cookie, a null one and one never made name nothing.
    for (void* unknown : {cookie, static_cast<void*>(nullptr), static_cast<void*>(&owner)}) {
        EXPECT_FALSE(CallGate::EnterCookie(unknown, reached));
        EXPECT_EQ(reached, nullptr);
    }
}

}  // namespace
}  // namespace KelvoraNative
