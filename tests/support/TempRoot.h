// A fresh temporary directory made the library's filesystem root for as long as the object
// lives; the root is reset and the directory removed on destruction. Every test that lets the
// library touch files uses one, so nothing is written outside a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/FsRoot.h"

namespace kelvora_test {

class TempRoot {
public:
    explicit TempRoot(const std::string& prefix = "kelvora")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary root from " << pattern;
            std::abort();
        }
        path_ = pattern;
        KelvoraNative::SetFsRoot(path_.string());
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot()
    {
        KelvoraNative::SetFsRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }

    // The parents of the library's own directories, which it creates only the last level of.
    static void MakeDeviceParents()
    {
        std::filesystem::create_directories(std::filesystem::path(KelvoraNative::HostDataDir()).parent_path());
        std::filesystem::create_directories(std::filesystem::path(KelvoraNative::DocumentsCameraDir()).parent_path());
    }

private:
    std::filesystem::path path_;
};

}  // namespace kelvora_test
