// The host's publish function runs on pool threads and may end the process with exit(); so may any
// work of the serial executor. Each case runs in a child process, which must end with the status
// the work gave, not abort or hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "concurrency/CountDownLatch.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/SerialThread.h"

using qv::KelvoraThreadManager;
using qv::Task;

namespace {

constexpr int kExitStatus = 7;

// Keeps the test's own thread out of the way while a library thread ends the process.
void BlockUntilExit()
{
    KelvoraNative::CountDownLatch never(1);
    never.Wait();
}

class LibraryThreadExitDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(LibraryThreadExitDeathTest, ExitFromAProcessPoolTask)
{
    EXPECT_EXIT(
        {
            KelvoraThreadManager::GetInstanceObj().EnqueueImpl(Task([] { std::exit(kExitStatus); }));
            BlockUntilExit();
        },
        ::testing::ExitedWithCode(kExitStatus), "");
}

TEST_F(LibraryThreadExitDeathTest, ExitFromATaskOfAPoolDestroyedAtExit)
{
    EXPECT_EXIT(
        {
            static KelvoraThreadManager pool("Test_Pool", 2, std::chrono::milliseconds(1000000));
            pool.EnqueueImpl(Task([] { std::exit(kExitStatus); }));
            BlockUntilExit();
        },
        ::testing::ExitedWithCode(kExitStatus), "");
}

TEST_F(LibraryThreadExitDeathTest, ExitFromASerialExecutorTask)
{
    EXPECT_EXIT(
        {
            KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([] { std::exit(kExitStatus); });
            BlockUntilExit();
        },
        ::testing::ExitedWithCode(kExitStatus), "");
}

TEST_F(LibraryThreadExitDeathTest, PostFromAHostThreadAfterThePoolAndExecutorStoppedAtExitIsDropped)
{
    EXPECT_EXIT(
        {
            // Registered before the pool exists, so it runs after the pool's exit steps.
            std::atexit([] {
                std::thread host([] {
                    KelvoraThreadManager::GetInstanceObj().EnqueueImpl(Task([] { std::abort(); }));
                    KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([] { std::abort(); });
                });
                host.join();
                std::_Exit(kExitStatus);
            });
            KelvoraThreadManager::GetInstanceObj();
            std::exit(0);
        },
        ::testing::ExitedWithCode(kExitStatus), "");
}
