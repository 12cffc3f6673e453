// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh folder of one test under the system's temporary folder, named after the test and
// removed with its content when the object goes (a fixture's member).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace mwtest {

class TestFolder {
public:
    explicit TestFolder(const std::string& prefix)
        : m_path(std::filesystem::temp_directory_path() /
                 (prefix + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  OneComponent(::testing::UnitTest::GetInstance()->current_test_info()->name())))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Folder() const { return m_path; }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }

private:
    // A parameterised test's name ends in "/<index>": one folder, not a folder in a folder
    // that would outlive the test.
    static std::string OneComponent(std::string name)
    {
        for (char& c : name)
            if (c == '/')
                c = '_';
        return name;
    }

    std::filesystem::path m_path;
};

}  // namespace mwtest
