// Each test gets a fresh temporary root (tests/support/TempRoot.h) and a database path in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/FsRoot.h"
#include "support/TempRoot.h"

class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = std::make_unique<kelvora_test::TempRoot>("kelvora-orm");
        root_ = temp_->Path().string();
    }

    void TearDown() override { temp_.reset(); }

    // A database file in the host data directory under the root, the directory made first.
    std::string DatabasePath(const std::string& file = "media_asset.db") const
    {
        std::filesystem::create_directories(KelvoraNative::HostDataDir());
        return KelvoraNative::HostDataDir() + "/" + file;
    }

    std::unique_ptr<kelvora_test::TempRoot> temp_;
    std::string root_;
};
