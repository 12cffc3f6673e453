// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli as a user runs it: real loop devices and the fault disk, the program in its
// own folder, exit status, standard output and the two log files.
#include "tests/cli/CliProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using mwtest::Bytes;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::LoopDevice;

// Runs the command-line program as a separate process against loop devices and a fault disk, then
// checks its exit status, its two output streams and the logs it leaves. A test sets up its
// devices first, then a CliProgram, and calls Run; where it must act in the middle of a job it
// uses Start, WaitForOutput, Signal and Wait in that order. Exit status 0 means done, 1 finished
// with sector errors, 2 bad usage, 3 refused and 4 interrupted. The job log holds the latest job
// while the main log grows, so tests that run several jobs from one CliProgram count its entries.
constexpr uint64_t kDiskBytes = 4 << 20;   // 8192 sectors of 512 bytes: 130 blocks and a tail
// Half of kDiskBytes, so that a drive of this size is too small to receive a clone or an image of
// a kDiskBytes drive.
constexpr uint64_t kSmallBytes = 2 << 20;
constexpr uint64_t kImageDiskBytes = 32 << 20;

// Number of times `text` stands in `haystack`.
size_t Count(const std::string& haystack, const std::string& text)
{
    // The search resumes one character after each hit, so overlapping hits count too: "aa" stands
    // twice in "aaa".
    size_t count = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
        ++count;
    return count;
}

// A log event line: event, sector and time, each padded to 24.
std::regex EventLine(const std::string& event, const std::string& sector, const std::string& lineEnd)
{
    // Gives only the missing spaces: "Started" has 7 characters and gets 17. A text of 24
    // characters or more gets none, so the next column would follow it directly.
    const auto pad = [](const std::string& text) {
        return text.size() < 24 ? std::string(24 - text.size(), ' ') : std::string();
    };
    // The event and sector go into the pattern unescaped, so a caller must not pass characters
    // that mean something in a regular expression. The first group ties the event to the start of
    // a line, and the last one lets the final line end without a newline.
    return std::regex("(^|\n)" + event + pad(event) + sector + pad(sector) +
                      "[0-9]{1,2} : [0-9]{1,2} : [0-9]{1,2} +" + lineEnd + "(\n|$)");
}

// For the logs, whose lines end in CRLF, pass "\r" as lineEnd. With the default, only spaces may
// stand between the time and the newline, so a CRLF line does not match.
bool HasEvent(const std::string& text, const std::string& event, const std::string& sector,
              const std::string& lineEnd = "")
{
    return std::regex_search(text, EventLine(event, sector, lineEnd));
}

}  // namespace

// The source is named by its device node and the destination by its drive number, so one run
// covers both ways of naming a drive.
TEST(CliProcess, CloneCopiesEveryByteAndLogsTheJobInTheProgramFolder)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(kDiskBytes, 1);
    LoopDevice source(content);
    LoopDevice destination(kDiskBytes + (1 << 20));  // larger is fine
    CliProgram cli;

    const CliResult result = cli.Run({"clone", source.Node(), std::to_string(destination.DriveNumber()), "--yes"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    // Only the first kDiskBytes of the destination are compared, because the extra 1 MiB at its
    // end has no counterpart in the source.
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(destination.Node(), kDiskBytes), 512), "");

    // One line per event on stdout, and the same lines (CRLF) after the header in both logs.
    EXPECT_TRUE(HasEvent(result.out, "Started", "0")) << result.out;
    EXPECT_TRUE(HasEvent(result.out, "Completed", "8191")) << result.out;  // the last tail sector
    // Two newlines mean the two event lines and nothing else: questions and information must go to
    // standard error, or a script reading standard output would meet them.
    EXPECT_EQ(Count(result.out, "\n"), 2u) << result.out;
    // The question is printed even though --yes answers it in advance.
    EXPECT_NE(result.err.find("Do you want to clone this drive?"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Information: Cloning process completed"), std::string::npos) << result.err;

    const std::string jobLog = cli.JobLog();
    const std::string separator = std::string(86, '-') + "\r\n";
    // rfind with start position 0 can match only at the very beginning, so this requires the log
    // to open with the header, with nothing left before it.
    EXPECT_EQ(jobLog.rfind(separator + "Process name : Cloning\r\n"
                           "Source drive : Drive #  " + std::to_string(source.DriveNumber()) + "\r\n"
                           " Destination drive : Drive #  " + std::to_string(destination.DriveNumber()) + "\r\n" +
                           separator,
                           0),
              0u)
        << jobLog;
    EXPECT_TRUE(HasEvent(jobLog, "Started", "0", "\r")) << jobLog;
    EXPECT_TRUE(HasEvent(jobLog, "Completed", "8191", "\r")) << jobLog;
    // The two logs are equal only because this is the first job run from this program folder; a
    // second job would be added to the main log alone.
    EXPECT_EQ(cli.MainLog(), jobLog);
}

// Carries one pattern from a drive to an image file and from there to a second drive, comparing
// after each step so that a failure shows which direction lost data.
TEST(CliProcess, ImageThenRestoreGivesBackTheDrive)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(kDiskBytes, 2);
    LoopDevice source(content);
    // Equal size is the limit that must still be accepted; a destination smaller than the image is
    // refused.
    LoopDevice destination(kDiskBytes);  // exactly as large as the image
    // Images live on a file system of a disk of the test's own.
    LoopDevice imageDisk(kImageDiskBytes);
    mwtest::MountedExt4 images(imageDisk);
    CliProgram cli;

    // No --yes is needed here, since the image file does not exist yet and nothing would be
    // overwritten.
    const CliResult imaged = cli.Run({"image", source.Node(), images.Path() + "/disk"});
    ASSERT_EQ(imaged.exitCode, 0) << Describe(imaged);
    const std::string image = images.Path() + "/disk.hvim";  // the extension is added
    ASSERT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kDiskBytes), 512), "");
    // The comparison above reads just the first kDiskBytes, so the size is checked separately to
    // catch anything appended to the image.
    EXPECT_EQ(std::filesystem::file_size(image), kDiskBytes);
    EXPECT_NE(cli.JobLog().find("Process name : Imaging\r\n"), std::string::npos);
    EXPECT_NE(cli.JobLog().find("Destination path : " + image + "\r\n"), std::string::npos) << cli.JobLog();

    const CliResult restored = cli.Run({"restore", image, destination.Node(), "--yes"});
    ASSERT_EQ(restored.exitCode, 0) << Describe(restored);
    EXPECT_EQ(mwtest::DescribeMismatch(content, destination.Content(), 512), "");
    EXPECT_TRUE(HasEvent(restored.out, "Completed", "8191")) << restored.out;
    EXPECT_NE(restored.err.find("Information: Image Restoration process completed"), std::string::npos);

    // The job log holds the restore only; the main log both jobs.
    const std::string jobLog = cli.JobLog();
    EXPECT_NE(jobLog.find("Source path           : : " + image + "\r\n"), std::string::npos) << jobLog;
    EXPECT_EQ(jobLog.find("Imaging"), std::string::npos);
    // The headers are counted rather than searched for, as a single find could not tell one logged
    // job from two.
    EXPECT_EQ(Count(cli.MainLog(), "Process name : "), 2u);
    EXPECT_EQ(Count(cli.MainLog(), "Completed "), 2u);
}

// Uses 4096-byte sectors to show that sector numbers in the events follow the drive's own sector
// size: the same 4 MiB ends at sector 1023 here and at 8191 with 512-byte sectors.
TEST(CliProcess, SurfaceScanReadsTheDriveAndWritesNothing)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(kDiskBytes, 3);
    LoopDevice drive(content, {.sectorSize = 4096});
    CliProgram cli;

    const CliResult result = cli.Run({"scan", drive.Node()});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_TRUE(HasEvent(result.out, "Completed", "1023")) << result.out;  // 1024 sectors of 4096
    EXPECT_EQ(drive.Content(), content);
    const std::string jobLog = cli.JobLog();
    EXPECT_NE(jobLog.find("Process name : Surface scan\r\nSource drive : Drive #  "), std::string::npos);
    // A scan has one drive only, so its header must not carry a destination line.
    EXPECT_EQ(jobLog.find("Destination"), std::string::npos) << jobLog;
}

// The cases share one program folder, one image and the same drives, so the checks after the loop
// cover all of them together: a single write by any case would show there.
TEST(CliProcess, RefusedJobsWriteNothingAndExitWith3)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(kDiskBytes, 4);
    LoopDevice source(content);
    LoopDevice small(kSmallBytes);
    LoopDevice other(kDiskBytes);
    // The contents are taken before any command runs, as the reference for the checks after the
    // loop.
    const Bytes smallBefore = small.Content();
    const Bytes otherBefore = other.Content();
    LoopDevice imageDisk(kImageDiskBytes);
    mwtest::MountedExt4 images(imageDisk);
    const std::string image = images.Path() + "/disk.hvim";
    CliProgram cli;
    // This job must succeed first: the restore cases need a valid image, and the last case needs
    // an existing file to be asked about. It also accounts for the one header expected in the main
    // log.
    const CliResult imaged = cli.Run({"image", source.Node(), image});
    ASSERT_EQ(imaged.exitCode, 0) << Describe(imaged);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"clone", source.Node(), source.Node(), "--yes"}, "Error: Source and Destination are same"},
        {{"clone", source.Node(), small.Node(), "--yes"}, "Error: Destination drive is smaller than the source drive"},
        {{"restore", image, small.Node(), "--yes"},
         "Information: Source file size is larger than destination drive"},
        {{"restore", images.Path() + "/none.hvim", other.Node(), "--yes"}, "Path does not exist"},
        {{"clone", source.Node(), "/dev/null", "--yes"}, "Error: /dev/null is not an attached whole disk"},
        // No terminal to answer on and no --yes: not confirmed.
        {{"clone", source.Node(), other.Node()}, "Not confirmed"},
        {{"restore", image, other.Node()}, "Not confirmed"},
        // An existing image file would be truncated: that too must be confirmed.
        {{"image", other.Node(), image}, "Not confirmed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliResult result = cli.Run(c.args);
        // Status 3 covers a refusal as well as a missing confirmation, so the message is what
        // tells the cases apart.
        EXPECT_EQ(result.exitCode, 3) << Describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Not even a "Started" line may appear, because the job must be turned down before it
        // begins.
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(small.Content(), smallBefore);
    EXPECT_EQ(other.Content(), otherBefore);
    EXPECT_EQ(mwtest::ReadAll(image, kDiskBytes), content) << "the existing image was kept";
    EXPECT_EQ(Count(cli.MainLog(), "Process name : "), 1u) << "only the image job ran";

    // The same command as the last case, now with --yes. That it succeeds shows the missing
    // confirmation was the only obstacle, and the image then holds the other drive's content.
    const CliResult replaced = cli.Run({"image", other.Node(), image, "--yes"});
    EXPECT_EQ(replaced.exitCode, 0) << Describe(replaced);
    EXPECT_EQ(mwtest::ReadAll(image, kDiskBytes), otherBefore);
}

// Covers both directions of the same conflict: a drive that would be overwritten while it holds
// the image being read, and a drive that would have to store the image of itself.
TEST(CliProcess, RefusesADriveThatHoldsTheImageOrReceivesItsOwnImage)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice source(mwtest::Pattern(kDiskBytes, 5));
    // At 16 MiB the disk has room for the file system and the 4 MiB image, and it is larger than
    // that image, so size gives no reason to refuse the restore.
    LoopDevice holder(16 << 20);
    mwtest::MountedExt4 mounted(holder);
    CliProgram cli;
    const std::string imageOnHolder = mounted.Path() + "/disk.hvim";
    mwtest::WriteFile(imageOnHolder, mwtest::Pattern(kDiskBytes, 6));

    // Restoring onto the disk whose file system holds the image.
    const CliResult restore = cli.Run({"restore", imageOnHolder, holder.Node(), "--yes"});
    EXPECT_EQ(restore.exitCode, 3) << Describe(restore);
    EXPECT_NE(restore.err.find("Information: Source image file exist in the selected destination drive."),
              std::string::npos)
        << restore.err;

    // An image of a drive into a folder on that same drive: the engine refuses the pair.
    const CliResult image = cli.Run({"image", holder.Node(), mounted.Path() + "/self"});
    EXPECT_EQ(image.exitCode, 3) << Describe(image);
    EXPECT_NE(image.err.find("Source and Destination are same"), std::string::npos) << image.err;
    // Both commands ran from this folder, so an empty main log shows that neither got as far as a
    // job header.
    EXPECT_EQ(cli.MainLog(), "");
}

// Needs no devices: the arguments are turned down for their form, so the /dev names serve only as
// text. The cases are no command, an unknown command, a missing operand, a retry count that is no
// number and an unknown option.
TEST(CliProcess, BadUsageExitsWith2AndShowsTheUsage)
{
    CliProgram cli;
    const std::vector<std::string> cases[] = {
        {},
        {"copy", "/dev/sdb", "/dev/sdc"},
        {"clone", "/dev/sdb"},
        {"scan", "/dev/sdb", "--retries", "many"},
        {"scan", "/dev/sdb", "--verbose"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult result = cli.Run(args);
        EXPECT_EQ(result.exitCode, 2) << Describe(result);
        EXPECT_NE(result.err.find("Usage:"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Help that was asked for is a success and goes to standard output, whereas the usage shown
    // after a mistake goes to standard error.
    const CliResult help = cli.Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("mirrorwell-cli clone   SOURCE DEST   [--retries N] [--yes]"), std::string::npos);
    // Neither the failed commands nor the help may leave a job log behind.
    EXPECT_FALSE(std::filesystem::exists(cli.File("SectorVault.log")));
}

TEST(CliProcess, UnreadableSectorsAreRetriedAsConfiguredAndExitWith1)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 7));
    // Sector 100 is the only bad one on this disk of 2048 sectors, so each scan must report
    // exactly one read error.
    disk.FailReads(100);
    CliProgram cli;

    // The retry count comes from the settings file unless --retries overrides it.
    const auto failedReadsOfAScan = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"scan", disk.Node()};
        args.insert(args.end(), extra.begin(), extra.end());
        // The disk's counter keeps running from scan to scan, so a scan's own failures are the
        // difference between the values after and before it.
        const uint64_t before = disk.Counters().failedReads;
        const CliResult result = cli.Run(args);
        // An unreadable sector does not count as a refusal: the job ran, and status 1 reports that
        // it met errors. EXPECT is used because the ASSERT macros cannot stand in a function that
        // returns a value.
        EXPECT_EQ(result.exitCode, 1) << Describe(result);
        EXPECT_TRUE(HasEvent(result.out, "Read error @", "100")) << result.out;
        // Retries of the same sector must not add lines, however many there are.
        EXPECT_EQ(Count(result.out, "Read error @"), 1u);
        return disk.Counters().failedReads - before;
    };
    // The baseline. A scan may fail more than one read on the bad sector even without retries, so
    // the checks below compare differences: if this is b, the others must be b+1, b+4 and b+2.
    const uint64_t noRetries = failedReadsOfAScan({"--retries", "0"});
    const uint64_t defaultRetries = failedReadsOfAScan({});  // no settings file: 1
    // Written only after the default has been measured, and left in place for the last scan, which
    // thereby shows that --retries 2 wins over the configured 4.
    cli.WriteSettings("[Retry]\r\nNumber of Retries=4\r\n");
    const uint64_t configured = failedReadsOfAScan({});
    const uint64_t overridden = failedReadsOfAScan({"--retries", "2"});
    EXPECT_EQ(defaultRetries - noRetries, 1u);
    EXPECT_EQ(configured - noRetries, 4u);
    EXPECT_EQ(overridden - noRetries, 2u);
    EXPECT_TRUE(HasEvent(cli.JobLog(), "Read error @", "100", "\r")) << cli.JobLog();
}

// One bad sector on the destination must be reported without ending the job: the clone goes on to
// the last sector, 2047 of a 1 MiB disk, and still exits with 1.
TEST(CliProcess, WriteErrorsExitWith1)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(1 << 20, 8);
    LoopDevice source(content);
    mwtest::FaultDisk destination{Bytes(1 << 20)};
    destination.FailWrites(200);
    CliProgram cli;

    const CliResult result = cli.Run({"clone", source.Node(), destination.Node(), "--yes", "--retries", "0"});
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    // The event names the first sector of the failed block, not the bad sector. Blocks are 63
    // sectors long: 200 / 63 is 3, and 3 * 63 is 189.
    EXPECT_TRUE(HasEvent(result.out, "Write error @", "189")) << result.out;  // the block of sector 200
    EXPECT_TRUE(HasEvent(result.out, "Completed", "2047")) << result.out;
}

TEST(CliProcess, InterruptStopsTheJobWith4)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 9));
    disk.FailReads(0, 2048);  // every sector is bad: the job takes long with many retries
    CliProgram cli;

    cli.Start({"scan", disk.Node(), "--retries", "100"});
    // The signal must wait for this line; sent earlier, it could reach the program before the job
    // is under way and test something else.
    ASSERT_TRUE(cli.WaitForOutput("Started", 20s));
    cli.Signal(SIGINT);
    const CliResult result = cli.Wait();
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    // The sector is left open because it depends on when the signal arrives. The leading newline
    // requires another line, the start event, before this one.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\nAborted +[0-9]+ +[0-9]"))) << result.out;
    EXPECT_EQ(result.out.find("Completed"), std::string::npos);
    EXPECT_NE(cli.JobLog().find("Aborted"), std::string::npos);
}

// The steps depend on each other: the job must be running before the disk goes, and the program
// must have noticed the loss before the signal is sent. Otherwise this would only repeat the plain
// interrupt test.
TEST(CliProcess, InterruptWhileWaitingForAnUnpluggedDriveGivesUpWith4)
{
    MW_REQUIRE_FAULT_DISK();
    mwtest::FaultDisk disk(mwtest::Pattern(1 << 20, 11));
    disk.FailReads(0, 2048);  // slow enough to unplug the disk while the job runs
    CliProgram cli;

    cli.Start({"scan", disk.Node(), "--retries", "100"});
    ASSERT_TRUE(cli.WaitForOutput("Started", 20s));
    disk.Unplug();
    ASSERT_TRUE(cli.WaitForOutput("Source drive unplugged", 20s));
    cli.Signal(SIGINT);
    const CliResult result = cli.Wait();
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    // The hint goes to standard error, while the unplug event itself belongs to standard output
    // and the job log.
    EXPECT_NE(result.err.find("Press Ctrl-C to give up"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Completed"), std::string::npos) << result.out;
    EXPECT_NE(cli.JobLog().find("Source drive unplugged"), std::string::npos);
}

namespace {

// An unprivileged user and group for the runs that must not have root's rights. Handing folders to
// them with chown requires the test itself to run as root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Lets every user read a fixture's device node while it lives; its mode is put back after.
class ReadableForAll {
public:
    // Adds read permission for others and nothing more, so a mode of 0660 becomes 0664 and writing
    // stays refused to them. If either call fails, the constructor throws and the destructor does
    // not run, so there is no mode to put back.
    explicit ReadableForAll(const std::string& node) : m_node(node)
    {
        struct stat info {};
        if (::stat(node.c_str(), &info) != 0 || ::chmod(node.c_str(), (info.st_mode & 07777) | 0004) != 0)
            throw std::runtime_error("cannot open " + node + " to other users");
        m_mode = info.st_mode & 07777;
    }
    // Declare the object after the device it opens: it is then destroyed first, while the node
    // still exists to take its old mode back.
    ~ReadableForAll() { ::chmod(m_node.c_str(), m_mode); }
    ReadableForAll(const ReadableForAll&) = delete;
    ReadableForAll& operator=(const ReadableForAll&) = delete;

private:
    std::string m_node;
    mode_t m_mode = 0;
};

}  // namespace

TEST(CliProcess, ProgramInAnUnwritableFolderKeepsItsFilesInTheUsersStateFolder)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice drive(mwtest::Pattern(kDiskBytes, 10));
    ReadableForAll readable(drive.Node());
    CliProgram cli;
    // Without this the unprivileged user might be able to write beside the program, and the
    // fallback to the state folder would not be exercised.
    cli.MakeFolderReadOnlyForOthers();
    mwtest::TempDir user;
    // The program runs as this user and has to create folders below this one.
    ASSERT_EQ(::chown(user.Path().c_str(), kNobody, kNogroup), 0);

    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        std::string folder;  // where the logs must land
    };
    const Case cases[] = {
        {{{"XDG_STATE_HOME", user.File("state")}, {"HOME", user.File("home")}}, user.File("state/mirrorwell")},
        // Without XDG_STATE_HOME (or with a relative one) it is ~/.local/state; missing folders are made.
        {{{"XDG_STATE_HOME", ""}, {"HOME", user.Path()}}, user.File(".local/state/mirrorwell")},
        {{{"XDG_STATE_HOME", "relative/state"}, {"HOME", user.Path()}}, user.File(".local/state/mirrorwell")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Relies on XDG_STATE_HOME being the first variable of each case. An absolute path is
        // created here and given to the user; an empty or relative one is skipped, so that the
        // program has to make ~/.local/state itself.
        if (c.environment[0].second.starts_with('/')) {
            ASSERT_EQ(::mkdir(c.environment[0].second.c_str(), 0700), 0);
            ASSERT_EQ(::chown(c.environment[0].second.c_str(), kNobody, kNogroup), 0);
        }
        const CliResult result = cli.Run({"scan", drive.Node()}, {kNobody, kNogroup, c.environment});
        ASSERT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_TRUE(HasEvent(mwtest::ReadText(c.folder + "/SectorVault.log"), "Completed", "8191", "\r"));
        EXPECT_NE(mwtest::ReadText(c.folder + "/SectorVault_Main.log").find("Process name : Surface scan"),
                  std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(cli.File("SectorVault.log")));
}

// The layout decides here, not the permissions: the program runs as root, for whom bin/ is
// writable, and must still use the state folder.
TEST(CliProcess, InstalledProgramKeepsItsFilesInTheStateFolderEvenWhereItCouldWrite)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice drive(mwtest::Pattern(kDiskBytes, 12));
    // Root may write bin/ and libexec/mirrorwell/, but an installed program's settings and
    // logs never go there.
    const struct {
        mwtest::CliLayout layout;
        const char* folder;
    } cases[] = {
        {mwtest::CliLayout::Installed, "usr/bin"},
        {mwtest::CliLayout::InstalledInLibexec, "usr/libexec/mirrorwell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        CliProgram cli(c.layout);
        mwtest::TempDir state;
        const CliResult result = cli.Run({"scan", drive.Node()}, {0, 0, {{"XDG_STATE_HOME", state.Path()}}});
        ASSERT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_TRUE(HasEvent(mwtest::ReadText(state.File("mirrorwell/SectorVault.log")), "Completed", "8191", "\r"));
        // File counts from the top of the temporary folder, so the folder of the installed program
        // has to be put in front of the log's name.
        EXPECT_FALSE(std::filesystem::exists(cli.File(std::string(c.folder) + "/SectorVault.log")));
        EXPECT_FALSE(std::filesystem::exists(cli.File(std::string(c.folder) + "/SectorVault_Main.log")));
    }
}

namespace {

// Lets every user write a fixture's folder while it lives.
void OpenFolderToAll(const std::string& folder)
{
    // The sticky bit in 01777 lets every user create files here but not remove those of others, as
    // in /tmp.
    if (::chmod(folder.c_str(), 01777) != 0)
        throw std::runtime_error("cannot open " + folder + " to other users");
}

// Drops a single trailing newline before looking for the last one: "a\nb\n" gives "b", where
// searching the untrimmed text would give "". A text without a newline comes back whole.
std::string LastLine(const std::string& text)
{
    const std::string trimmed = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    const auto newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

}  // namespace

// The hint on running as root must appear once, as the last line, when the drive's own permissions
// are the obstacle, and not for a missing image, a locked folder or a job that succeeds.
TEST(CliProcess, DriveRefusedForLackOfRightsAddsOneLineOnRunningAsRoot)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice readable(mwtest::Pattern(kDiskBytes, 13));
    LoopDevice unreadable(mwtest::Pattern(kDiskBytes, 14));
    LoopDevice imageDisk(kImageDiskBytes);
    mwtest::MountedExt4 imageVolume(imageDisk);
    ReadableForAll readableForAll(readable.Node());
    ReadableForAll imageDiskForAll(imageDisk.Node());
    ASSERT_EQ(::chmod(imageDisk.Folder().c_str(), 0711), 0);  // the way to the volume
    const std::string lockedFolder = imageVolume.Path() + "/locked";  // root's alone
    ASSERT_EQ(::mkdir(lockedFolder.c_str(), 0755), 0);
    const std::string openFolder = imageVolume.Path() + "/open";
    ASSERT_EQ(::mkdir(openFolder.c_str(), 0755), 0);
    // A separate chmod is needed because mkdir's mode is cut down by the process's umask.
    OpenFolderToAll(openFolder);
    CliProgram cli;
    cli.MakeFolderReadOnlyForOthers();
    mwtest::TempDir home;
    ASSERT_EQ(::chown(home.Path().c_str(), kNobody, kNogroup), 0);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // the message the hint follows; "" where no hint belongs
    };
    const Case cases[] = {
        {{"scan", unreadable.Node()}, 3, "Error: failed with error 13: Permission denied\n"},
        {{"clone", readable.Node(), unreadable.Node(), "--yes"}, 3, "ERROR: Failed to create the destination drive \n"},
        // Readable but not writable: the destination's open for writing is refused.
        {{"clone", unreadable.Node(), readable.Node(), "--yes"}, 3, "Error: failed with error 13: Permission denied\n"},
        {{"restore", openFolder + "/missing image.hvim", readable.Node(), "--yes"}, 3, ""},
        // A folder the user may not write is no matter of the drive's rights.
        {{"image", readable.Node(), lockedFolder + "/copy.hvim"}, 3, ""},
        {{"image", readable.Node(), openFolder + "/copy.hvim"}, 0, ""},
        {{"scan", readable.Node()}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Removing XDG_STATE_HOME sends the logs below HOME, a folder this user owns, so that they
        // cannot be what is refused.
        const CliResult result = cli.Run(c.args, {kNobody, kNogroup, {{"HOME", home.Path()}, {"XDG_STATE_HOME", ""}}});
        EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
        const size_t hints = Count(result.err, "needs administrator rights");
        if (c.message.empty()) {
            EXPECT_EQ(hints, 0u) << result.err;
            continue;
        }
        EXPECT_EQ(hints, 1u) << result.err;
        // The arguments are joined by plain spaces, without quoting. That is enough here, since
        // the one case with a space in an argument expects no hint.
        std::string command = "sudo " + cli.Program();
        for (const std::string& arg : c.args)
            command += " " + arg;
        EXPECT_EQ(LastLine(result.err),
                  "Opening drives needs administrator rights: run it as root, for instance: " + command);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The error comes first and the advice after it, so that the user reads the cause before
        // the remedy.
        EXPECT_LT(result.err.find(c.message), result.err.find("needs administrator rights")) << result.err;
    }
}
