/*
 * Checks that the file system root prefixes the paths built from it, first as taken from the
 * environment and then as replaced by SetFsRoot, also while other threads read it. The root is
 * shared by the whole process, so a test leaves its last value to the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "common/FsRoot.h"

using namespace KelvoraNative;

TEST(FsRoot, EnvironmentRootIsReadAndCanBeReplaced)
{
    // The test registers KELVORA_ROOT=/tmp/kelvora-env-root (see CMakeLists.txt).
    EXPECT_EQ(GetFsRoot(), "/tmp/kelvora-env-root");
    EXPECT_EQ(ConfigFilePath(), "/tmp/kelvora-env-root/vendor/odm/etc/camera/kelvora/config.json");

    // The trailing slash must not double up in the joined paths.
    SetFsRoot("/tmp/other/");
    EXPECT_EQ(HostDataDir(), "/tmp/other/data/data/com.lumvex.systemserver/camera");
    EXPECT_EQ(DocumentsCameraDir(), "/tmp/other/storage/emulated/0/Documents/camera");
    EXPECT_EQ(PhotoDir(), "/tmp/other/storage/emulated/0/DCIM/Camera/");

    SetFsRoot("");
    EXPECT_EQ(ConfigFilePath(), "/vendor/odm/etc/camera/kelvora/config.json");
    EXPECT_EQ(PhotoDir(), "/storage/emulated/0/DCIM/Camera/");
}

TEST(FsRoot, ConcurrentReplaceAndRead)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; i++) {
                if (t == 0) {
                    // Odd rounds set /tmp/a and even ones /tmp/b, so a reader must see one whole
                    // root, never a mix.
                    SetFsRoot(i % 2 ? "/tmp/a" : "/tmp/b");
                } else {
                    std::string path = PhotoDir();
                    // The third path is for a reader that runs before the first SetFsRoot and
                    // still sees the empty root left by the test above.
                    EXPECT_TRUE(path == "/tmp/a/storage/emulated/0/DCIM/Camera/" ||
                                path == "/tmp/b/storage/emulated/0/DCIM/Camera/" ||
                                path == "/storage/emulated/0/DCIM/Camera/")
                        << path;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
}
