// A fresh temporary directory made the library's filesystem root for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/FsRoot.h"

class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelvora-orm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        KelvoraNative::SetFsRoot(root_);
    }

    void TearDown() override
    {
        KelvoraNative::SetFsRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A database file in the host data directory under the root, the directory made first.
    std::string DatabasePath(const std::string& file = "media_asset.db") const
    {
        std::filesystem::create_directories(KelvoraNative::HostDataDir());
        return KelvoraNative::HostDataDir() + "/" + file;
    }

    std::string root_;
};
