// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli under what a careless user does to it: a retry count no sector survives,
// its output piped into a program that stops reading, and a settings file that is anything
// but a file.
#include "tests/cli/CliProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::Describe;
using mwtest::WaitFor;
using mwtest::LoopDevice;

constexpr const char* kLargestRetryCount = "2147483647";

}  // namespace

// At the largest retry count one bad sector would be read for days; Ctrl-C and SIGTERM end
// the job between two of its re-reads. The sector is not reported: its re-reads were cut short.
TEST(CliResilience, AStopIsTakenWhileAnUnreadableSectorIsReadAgain)
{
    MW_REQUIRE_FAULT_DISK();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 31));
        disk.FailReads(700);
        LoopDevice destination(1 << 20);
        const mwtest::Bytes destinationBefore = destination.Content();
        CliProgram cli;
        cli.WriteSettings(std::string("[Retry]\r\nNumber of Retries=") + kLargestRetryCount + "\r\n");

        cli.Start({"clone", disk.Node(), destination.Node(), "--yes"});
        // Well into the re-reads of sector 700.
        ASSERT_TRUE(WaitFor([&] { return disk.Counters().failedReads > 200; }, 60s));
        const auto signalled = std::chrono::steady_clock::now();
        cli.Signal(signal);
        const CliResult result = cli.Wait();
        const auto took = std::chrono::steady_clock::now() - signalled;

        EXPECT_EQ(result.exitCode, 4) << Describe(result);
        // Within a second on an idle machine; the bound leaves room for a loaded one.
        EXPECT_LT(took, 10s);
        EXPECT_TRUE(std::regex_search(result.out, std::regex("(^|\n)Aborted +6[0-9]{2} "))) << result.out;
        EXPECT_EQ(result.out.find("Read error @"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Completed"), std::string::npos);
        EXPECT_NE(cli.JobLog().find("Aborted"), std::string::npos) << cli.JobLog();
        // The sector and everything after it were left as they were.
        const mwtest::Bytes after = destination.Content();
        EXPECT_TRUE(std::equal(after.begin() + 700 * 512, after.end(), destinationBefore.begin() + 700 * 512));
        const uint64_t readsAtEnd = disk.Counters().reads;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(disk.Counters().reads, readsAtEnd) << "nothing reads the disk any more";
    }
}

// `mirrorwell-cli ... | head -n 1`: after the reader has gone every write to standard output
// and error fails; the job goes on to its end and both log files get every line.
TEST(CliResilience, AJobWhoseOutputReaderHasGoneRunsToItsEndWithItsLogsComplete)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 32));
    disk.FailReads(100);
    disk.FailReads(1000);
    LoopDevice destination(1 << 20);
    CliProgram cli;

    mwtest::CliLaunch launch;
    launch.closedOutput = true;
    const CliResult result = cli.Run({"clone", disk.Node(), destination.Node(), "--yes", "--retries", "1"}, launch);
    EXPECT_EQ(result.exitCode, 1) << "completed with bad sectors, not killed: " << Describe(result);
    for (const std::string& log : {cli.JobLog(), cli.MainLog()}) {
        EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)Started +0 "))) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\nRead error @ +100 "))) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\nRead error @ +1000 "))) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\nCompleted +2047 "))) << log;
    }
    const mwtest::Bytes source = mwtest::Pattern(1 << 20, 32);
    const mwtest::Bytes copied = destination.Content();
    EXPECT_TRUE(std::equal(copied.begin() + 1001 * 512, copied.end(), source.begin() + 1001 * 512))
        << "the copy went on past the last line nobody read";
}

// A folder, a FIFO or a link to a device in place of hvsv.ini gives the default retry count:
// no crash, no hang, no endless read, and nothing written there.
TEST(CliResilience, ASettingsFileThatIsNoPlainFileGivesTheDefault)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 33));
    disk.FailReads(100);
    const auto failedReadsOfAScan = [&](CliProgram& cli, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"scan", disk.Node()};
        args.insert(args.end(), extra.begin(), extra.end());
        const uint64_t before = disk.Counters().failedReads;
        const CliResult result = cli.Run(args);
        EXPECT_EQ(result.exitCode, 1) << Describe(result);
        EXPECT_NE(result.out.find("Completed"), std::string::npos) << result.out;
        return disk.Counters().failedReads - before;
    };
    CliProgram reference;
    const uint64_t withDefault = failedReadsOfAScan(reference, {"--retries", "1"});

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"folder", [](const std::string& file) { fs::create_directory(file); }},
        {"FIFO", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& file) { fs::create_symlink("/dev/zero", file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliProgram cli;
        const std::string settings = cli.File("hvsv.ini");
        c.make(settings);
        const fs::file_type before = fs::symlink_status(settings).type();
        EXPECT_EQ(failedReadsOfAScan(cli, {}), withDefault) << "the default retry count, 1";
        EXPECT_EQ(fs::symlink_status(settings).type(), before);
    }
}
