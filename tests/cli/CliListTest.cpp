// SPDX-License-Identifier: GPL-3.0-or-later
// "mirrorwell-cli list" run as a process, with loop devices of the test's own.
#include "tests/cli/CliProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::LoopDevice;

constexpr uint64_t kDiskBytes = 4 << 20;

// The listing's line that ends in the device node, empty when there is none.
std::string LineOf(const std::string& listing, const std::string& node)
{
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() >= node.size() && line.ends_with(" " + node))
            return line;
    }
    return {};
}

TEST(CliList, ListsAnAttachedLoopDeviceWithItsNodeAndDropsItWhenDetached)
{
    MW_REQUIRE_LOOP_DEVICES();
    CliProgram program;
    auto loop = std::make_unique<LoopDevice>(kDiskBytes, mwtest::LoopOptions{.sectorSize = 4096});
    const std::string node = loop->Node();
    const std::string driveName = "Drive #  " + std::to_string(loop->DriveNumber());

    const CliResult listed = program.Run({"list"});

    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("Drive ")) << listed.out;
    const std::string line = LineOf(listed.out, node);
    ASSERT_FALSE(line.empty()) << node << " is not listed:\n" << listed.out;
    EXPECT_TRUE(line.starts_with(driveName + " ")) << line;
    EXPECT_NE(line.find("  4.00 MB  "), std::string::npos) << line;
    EXPECT_NE(line.find("  N/A  "), std::string::npos) << line;
    EXPECT_NE(line.find("  1024  "), std::string::npos) << line;  // 4 MiB of 4096-byte sectors

    loop.reset();
    const CliResult after = program.Run({"list"});
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out.find(driveName + " "), std::string::npos) << after.out;
}

}  // namespace
