// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli surviving an unplugged drive, on the fault disk: it waits, says for what,
// goes on by itself when the drive answers again, and gives up on Ctrl-C.
#include "tests/cli/CliProcess.h"
#include "tests/support/devices/FileSystems.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::Describe;
using mwtest::WaitFor;

// 32 MiB, or 65536 sectors of 512 bytes. Both tests pull the drive after two transfers, so the
// disk must be big enough for the job to be still running then.
constexpr uint64_t kDiskBytes = 32 << 20;

// The event lines of the output in order, without their sector and time.
std::vector<std::string> Events(const std::string& out)
{
    // Error lines are among the names looked for, so comparing the whole list also proves that no
    // read or write error was printed.
    std::vector<std::string> events;
    // In the default grammar ^ need not match after a line break, hence (^|\n). The match stops at
    // the blank after the sector number and leaves the next line break for the next event. The
    // regex needs a name because the iterator keeps a pointer to it.
    const std::regex line("(^|\n)(Started|Paused|Resumed|Aborted|Completed|Source drive unplugged|"
                          "Destination drive unplugged|Read error @|Write error @) +[0-9]+ ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        events.push_back((*it)[2]);
    return events;
}

// The job gets no input or signal between unplug and end, so the Resumed event can only come from
// the program noticing the drive itself.
TEST(CliUnplug, AnImageJobWaitsForItsSourceAndGoesOnByItselfWhenItIsBack)
{
    MW_REQUIRE_FAULT_DISK();
    const mwtest::Bytes content = mwtest::Pattern(kDiskBytes, 41);
    mwtest::FaultDisk source(content);
    // Twice the size of the source, so that the full 32 MiB image fits beside the file system's
    // own data. The mount is declared after its disk and is therefore destroyed before it.
    mwtest::LoopDevice imageDisk(64 << 20);
    mwtest::MountedExt4 images(imageDisk);
    const std::string image = images.Path() + "/disk.hvim";
    CliProgram cli;

    cli.Start({"image", source.Node(), image});
    // Two reads show that the copy is under way; an earlier unplug could hit the opening of the
    // drive instead.
    ASSERT_TRUE(WaitFor([&] { return source.Counters().reads >= 2; }, 60s));
    source.Unplug();
    // The drive may come back only after the program has reported it gone, or the outage could
    // pass unnoticed and the event list would differ.
    ASSERT_TRUE(cli.WaitForOutput("Source drive unplugged ", 60s));
    // It is waited for, not failed: nothing more is read while it is gone.
    std::this_thread::sleep_for(300ms);
    source.Replug();
    const CliResult result = cli.Wait();

    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(Events(result.out), (std::vector<std::string>{"Started", "Source drive unplugged", "Paused", "Resumed",
                                                            "Completed"}))
        << result.out;
    EXPECT_NE(result.err.find("Waiting for the source drive "), std::string::npos) << result.err;
    // An empty description means no difference. The image is compared from its first byte, so a
    // sector skipped or shifted around the pause would show up here.
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kDiskBytes), 512), "");
    const std::string jobLog = cli.JobLog();
    for (const char* event : {"Source drive unplugged ", "Paused ", "Resumed ", "Completed "})
        EXPECT_NE(jobLog.find(event), std::string::npos) << event << "\n" << jobLog;
}

// A stop has to end the wait as well as a running copy. The event list has no Resumed, since the
// destination never comes back.
TEST(CliUnplug, CtrlCWhileWaitingForTheDestinationGivesUpWithoutAWriteError)
{
    MW_REQUIRE_FAULT_DISK();
    const mwtest::Bytes content = mwtest::Pattern(kDiskBytes, 42);
    mwtest::LoopDevice source(content);
    mwtest::FaultDisk destination(mwtest::Bytes(kDiskBytes, 0));
    CliProgram cli;

    cli.Start({"clone", source.Node(), destination.Node(), "--yes"});
    // Counted on the destination this time: the job must already be writing when its target
    // vanishes.
    ASSERT_TRUE(WaitFor([&] { return destination.Counters().writes >= 2; }, 60s));
    destination.Unplug();
    ASSERT_TRUE(cli.WaitForOutput("Destination drive unplugged ", 60s));
    // Gives the job time to settle into waiting, so that the signal meets the wait and not the
    // detection of the unplug.
    std::this_thread::sleep_for(300ms);
    cli.Signal(SIGINT);
    const CliResult result = cli.Wait();

    // 4 is the exit code of a job ended by a stop, as opposed to 0 for one that completed.
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    EXPECT_EQ(Events(result.out), (std::vector<std::string>{"Started", "Destination drive unplugged", "Paused",
                                                            "Aborted"}))
        << result.out;
    EXPECT_NE(result.err.find("Waiting for the destination drive "), std::string::npos) << result.err;
    EXPECT_NE(cli.JobLog().find("Aborted "), std::string::npos) << cli.JobLog();
    EXPECT_EQ(cli.JobLog().find("Write error"), std::string::npos) << cli.JobLog();
    EXPECT_EQ(cli.JobLog().find("Completed"), std::string::npos);
}

}  // namespace
