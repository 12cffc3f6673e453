// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli on Windows (under Wine), run as a process over file-backed drives behind its
// Win32 calls: every job copies every sector and marks the unreadable ones, a rescue map is
// kept, resumed and verified against, the refusals leave the drives untouched with their exit
// status, an unplugged source or destination is waited for, and the settings file beside the
// program gives the number of retries.
#include "engine/SectorMarker.h"
#include "platform/windows/Win32Calls.h"
#include "tests/windows/FileBackedDrives.h"
#include "tests/windows/WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using mwtest::Bytes;
using mwtest::ProcessResult;
using platform::win32::Wide;

constexpr size_t kSector = mwtest::CFileBackedDrives::kSectorBytes;
constexpr size_t kSourceBytes = 2 << 20;
constexpr auto kJobTimeout = 120s;
// Exit statuses (cli/ExitStatus.h).
constexpr int kCompleted = 0;
constexpr int kSectorErrors = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
// What the marker leaves of a 512-byte sector: bytes 504-511 keep the buffer's old bytes.
constexpr size_t kMarkedBytes = 504;

// The build's path as Windows names it: Wine shows the build machine's root as Z:.
std::wstring WindowsPath(const std::string& path)
{
    std::wstring wide = Wide(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide.starts_with(L"\\") ? L"Z:" + wide : wide;
}

std::string Describe(const ProcessResult& result)
{
    return "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out)" : "") + "\n--- out\n" +
           result.out + "--- err\n" + result.err;
}

// Drive 1, the source (2 MiB of a pattern); drive 2 (4 MiB of zeros); drive 3 (1 MiB), the disk
// the folder's volume lies on. The program is copied into the folder, so that its settings
// file and job logs are the test's own.
class CliOnTestDrives : public ::testing::Test {
protected:
    CliOnTestDrives()
    {
        mwtest::WriteBytes(Path("drive1.img"), m_source);
        mwtest::WriteBytes(Path("drive2.img"), Bytes(2 * kSourceBytes, 0));
        mwtest::WriteBytes(Path("drive3.img"), Bytes(kSourceBytes / 2, 0));
        Put("imagedisk", "3");
        m_program = m_folder.WidePath(L"mirrorwell-cli.exe");
        if (!CopyFileW(WindowsPath(MW_CLI_WITH_TEST_DRIVES).c_str(), m_program.c_str(), TRUE))
            throw std::runtime_error("cannot copy the program");
        SetEnvironmentVariableW(L"MW_TEST_DRIVES", m_folder.Wide().c_str());
    }

    std::string Path(const std::string& name) const { return m_folder.Path(name); }
    void Put(const std::string& name, const std::string& text) { mwtest::WriteTextFile(Wide(Path(name)), text); }
    void Remove(const std::string& name) { DeleteFileW(Wide(Path(name)).c_str()); }
    Bytes Drive(int number) const { return mwtest::ReadBytes(Path("drive" + std::to_string(number) + ".img")); }

    std::unique_ptr<mwtest::ChildProcess> Start(const std::vector<std::string>& args)
    {
        return std::make_unique<mwtest::ChildProcess>(m_program, args, m_folder.Wide());
    }
    ProcessResult Run(const std::vector<std::string>& args) { return Start(args)->Wait(kJobTimeout); }

    // The source as a job should have copied it: the bad sectors carry the marker.
    Bytes Expected(const std::vector<size_t>& bad, SectorMarker marker) const
    {
        Bytes expected = m_source;
        for (const size_t sector : bad)
            FillSectorMarker(expected.data() + sector * kSector, kSector, marker);
        return expected;
    }
    // Compares sector by sector, the marker's untouched tail of a bad sector left out.
    static std::string Mismatch(const Bytes& expected, const Bytes& actual, const std::vector<size_t>& bad)
    {
        if (actual.size() < expected.size())
            return "only " + std::to_string(actual.size()) + " bytes";
        for (size_t sector = 0; sector * kSector < expected.size(); ++sector) {
            const bool marked = std::find(bad.begin(), bad.end(), sector) != bad.end();
            const auto from = expected.begin() + sector * kSector;
            if (!std::equal(from, from + (marked ? kMarkedBytes : kSector), actual.begin() + sector * kSector))
                return "sector " + std::to_string(sector) + " differs";
        }
        return {};
    }

    mwtest::WinTestFolder m_folder;
    Bytes m_source = mwtest::Pattern(kSourceBytes, 11);
    std::wstring m_program;
};

TEST_F(CliOnTestDrives, ImageCloneRestoreAndScanCopyEverySectorAndMarkTheUnreadableOnes)
{
    const std::vector<size_t> bad = {100, 2000};
    Put("drive1.bad", "100\n2000\n");
    const std::string image = Path("disk.hvim");

    ProcessResult imaged = Run({"image", "\\\\.\\PhysicalDrive1", image, "--retries", "0"});
    ASSERT_EQ(imaged.exitCode, kSectorErrors) << Describe(imaged);
    EXPECT_NE(imaged.out.find("Read error @            100 "), std::string::npos) << imaged.out;
    EXPECT_NE(imaged.out.find("Read error @            2000 "), std::string::npos) << imaged.out;
    EXPECT_EQ(Mismatch(Expected(bad, SectorMarker::NoRetries), mwtest::ReadBytes(image), bad), "");
    EXPECT_NE(mwtest::ReadTextFile(Wide(Path("SectorVault.log"))).find("Read error"), std::string::npos)
        << "the job log lies beside the program";
    EXPECT_EQ(imaged.err.find("Ctrl-C cannot stop"), std::string::npos) << "the console handler is in place";

    ProcessResult cloned = Run({"clone", "1", "2", "--yes", "--retries", "1"});
    ASSERT_EQ(cloned.exitCode, kSectorErrors) << Describe(cloned);
    const Bytes clone = Drive(2);
    EXPECT_EQ(Mismatch(Expected(bad, SectorMarker::AfterRetries), clone, bad), "");
    EXPECT_TRUE(std::all_of(clone.begin() + kSourceBytes, clone.end(), [](unsigned char b) { return b == 0; }))
        << "nothing beyond the source's last sector is written";

    Remove("drive1.bad");
    Put("drive2.volume", "");  // a volume on the destination: locked and dismounted first
    ProcessResult restored = Run({"restore", image, "\\\\.\\PhysicalDrive2", "--yes"});
    ASSERT_EQ(restored.exitCode, kCompleted) << Describe(restored);
    EXPECT_EQ(Mismatch(mwtest::ReadBytes(image), Drive(2), {}), "");
    EXPECT_NE(mwtest::ReadTextFile(m_folder.WidePath(L"events.log")).find("lock 2\ndismount 2\n"), std::string::npos);

    Put("drive1.bad", "7\n");
    ProcessResult scanned = Run({"scan", "1", "--retries", "0"});
    EXPECT_EQ(scanned.exitCode, kSectorErrors) << Describe(scanned);
    EXPECT_NE(scanned.out.find("Read error @            7 "), std::string::npos) << scanned.out;
    EXPECT_EQ(Drive(1), m_source) << "a scan writes nothing";
}

TEST_F(CliOnTestDrives, RefusalsLeaveEveryDriveAsItWasWithTheirExitStatus)
{
    const std::string image = Path("disk.hvim");
    mwtest::WriteBytes(image, m_source);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> setUp;
        int exitCode;
        const char* text;  // in the output, when not empty
    } cases[] = {
        {"no destination", {"clone", "1"}, nullptr, kUsage, "Usage:"},
        {"no number", {"scan", "1", "--retries", "x"}, nullptr, kUsage, ""},
        {"no such drive", {"clone", "1", "7", "--yes"}, nullptr, kRefused, ""},
        {"onto itself", {"clone", "1", "1", "--yes"}, nullptr, kRefused, ""},
        {"onto a smaller drive", {"clone", "2", "3", "--yes"}, nullptr, kRefused, ""},
        {"not confirmed", {"restore", image, "2"}, nullptr, kRefused, "Not confirmed"},
        {"image on its own source", {"image", "1", Path("new.hvim")}, [&] { Put("imagedisk", "1"); }, kRefused, ""},
        {"restore onto the image's disk", {"restore", image, "3", "--yes"}, nullptr, kRefused, ""},
        {"unplugged source", {"image", "1", Path("new.hvim")}, [&] { Put("drive1.gone", ""); }, kRefused,
         "is not an attached whole disk"},
        {"volume in use", {"restore", image, "2", "--yes"}, [&] { Put("drive2.volume", "busy"); }, kRefused, ""},
        {"no rights", {"clone", "1", "2", "--yes"}, [&] { Put("drive1.denied", ""); }, kRefused,
         "Opening drives needs administrator rights: run it from a command prompt started with \"Run as "
         "administrator\": "},
    };
    for (const auto& c : cases) {
        Put("imagedisk", "3");
        Remove("drive1.gone");
        Remove("drive2.volume");
        Remove("drive1.denied");
        if (c.setUp)
            c.setUp();
        const ProcessResult result = Run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << Describe(result);
        if (*c.text) {
            EXPECT_NE((result.out + result.err).find(c.text), std::string::npos) << c.what << "\n" << Describe(result);
        }
        EXPECT_EQ(Drive(1), m_source) << c.what;
        const Bytes two = Drive(2);
        EXPECT_TRUE(std::all_of(two.begin(), two.end(), [](unsigned char b) { return b == 0; })) << c.what;
        EXPECT_EQ(mwtest::ReadBytes(image), m_source) << c.what;
        EXPECT_FALSE(mwtest::ReadTextFile(Wide(Path("new.hvim"))).size()) << c.what;
    }
    const std::string events = mwtest::ReadTextFile(m_folder.WidePath(L"events.log"));
    EXPECT_NE(events.find("lock refused 2"), std::string::npos) << events;
    EXPECT_EQ(events.find("dismount"), std::string::npos) << events;
}

TEST_F(CliOnTestDrives, AnImageJobWaitsForItsUnpluggedSourceAndGoesOnWhenItIsBack)
{
    Put("drive1.pull", "3000");  // the read that reaches sector 3000 finds the drive gone
    const std::string image = Path("disk.hvim");
    const auto cli = Start({"image", "1", image, "--retries", "0"});
    ASSERT_TRUE(cli->WaitForText("Waiting for the source drive", 60s)) << Describe(cli->Wait(1s));
    Sleep(300);  // it keeps waiting while the drive is gone
    // The image file stays held while the job waits: a second job may neither write it nor
    // read it, and refuses before it touches a drive.
    for (const std::vector<std::string>& second :
         {std::vector<std::string>{"restore", image, "2", "--yes"},
          std::vector<std::string>{"image", "2", image, "--yes", "--retries", "0"}}) {
        const mwtest::WinTestFolder output;  // the waiting job's output files stay its own
        const ProcessResult refused = mwtest::ChildProcess(m_program, second, output.Wide()).Wait(kJobTimeout);
        EXPECT_EQ(refused.exitCode, kRefused) << second[0] << "\n" << Describe(refused);
        EXPECT_NE(refused.err.find(" is in use by another job"), std::string::npos) << Describe(refused);
    }
    EXPECT_EQ(Drive(2), Bytes(2 * kSourceBytes, 0));
    Remove("drive1.gone");
    const ProcessResult result = cli->Wait(kJobTimeout);
    ASSERT_EQ(result.exitCode, kCompleted) << Describe(result);
    const size_t lost = result.out.find("Source drive unplugged ");
    const size_t paused = result.out.find("Paused ");
    const size_t resumed = result.out.find("Resumed ");
    const size_t completed = result.out.find("Completed ");
    EXPECT_TRUE(lost < paused && paused < resumed && resumed < completed && completed != std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Read error"), std::string::npos) << "the block is read again, not marked";
    EXPECT_EQ(mwtest::ReadBytes(image), m_source);
}

TEST_F(CliOnTestDrives, ARescueMapIsKeptResumedAndTheCopyVerified)
{
    Put("drive1.bad", "300\n301\n");
    const std::string image = Path("disk.hvim");
    const std::string map = Path("disk.map");
    ProcessResult first = Run({"image", "1", image, "--retries", "0", "--map", map});
    ASSERT_EQ(first.exitCode, kSectorErrors) << Describe(first);
    const std::string firstMap = mwtest::ReadTextFile(Wide(map));
    EXPECT_NE(firstMap.find("0x00025800  0x00000400  -"), std::string::npos) << "sectors 300-301 unread\n" << firstMap;
    EXPECT_FALSE(mwtest::ReadTextFile(Wide(map + ".new")).size()) << "nothing left beside the map";

    Remove("drive1.bad");  // the drive reads them now
    ProcessResult resumed = Run({"image", "1", image, "--map", map, "--resume", "--verify", "--yes"});
    ASSERT_EQ(resumed.exitCode, kCompleted) << Describe(resumed);
    EXPECT_NE(resumed.out.find("Verify started"), std::string::npos) << resumed.out;
    EXPECT_EQ(mwtest::ReadBytes(image), m_source);
    const std::string finalMap = mwtest::ReadTextFile(Wide(map));
    EXPECT_EQ(finalMap.find("  -"), std::string::npos) << finalMap;

    // A clone's verify pass reads the destination drive back.
    ProcessResult verified = Run({"clone", "1", "2", "--yes", "--verify"});
    ASSERT_EQ(verified.exitCode, kCompleted) << Describe(verified);
    EXPECT_EQ(Mismatch(m_source, Drive(2), {}), "");
}

TEST_F(CliOnTestDrives, ACloneWaitsForItsUnpluggedDestinationAndWritesItWhole)
{
    Put("drive2.volume", "");   // locked and dismounted again when the drive is back
    Put("drive2.pull", "2500");  // the write that reaches sector 2500 finds the drive gone
    const auto cli = Start({"clone", "1", "2", "--yes"});
    ASSERT_TRUE(cli->WaitForText("Waiting for the destination drive", 60s)) << Describe(cli->Wait(1s));
    Remove("drive2.gone");
    const ProcessResult result = cli->Wait(kJobTimeout);
    ASSERT_EQ(result.exitCode, kCompleted) << Describe(result);
    EXPECT_NE(result.out.find("Destination drive unplugged "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Write error"), std::string::npos) << "the block is written again, not failed";
    EXPECT_EQ(Mismatch(m_source, Drive(2), {}), "");
    const std::string events = mwtest::ReadTextFile(m_folder.WidePath(L"events.log"));
    EXPECT_EQ(events, "lock 2\ndismount 2\nclose 2\nunlock 2\nlock 2\ndismount 2\nclose 2\nunlock 2\n")
        << "opened twice, each time after the lock";
}

TEST_F(CliOnTestDrives, TheSettingsFileBesideTheProgramGivesTheNumberOfRetries)
{
    const std::vector<size_t> bad = {5};
    Put("drive1.bad", "5\n");
    const std::string image = Path("disk.hvim");
    const struct {
        const char* settings;
        SectorMarker marker;
    } cases[] = {
        {"[Retry]\r\nNumber of Retries=0\r\n", SectorMarker::NoRetries},
        {"[retry]\r\n number of retries = 2 \r\n", SectorMarker::AfterRetries},
        {"", SectorMarker::AfterRetries},  // no setting: 1 retry
    };
    for (const auto& c : cases) {
        Put("hvsv.ini", c.settings);
        const ProcessResult result = Run({"image", "1", image, "--yes"});
        ASSERT_EQ(result.exitCode, kSectorErrors) << c.settings << Describe(result);
        EXPECT_EQ(Mismatch(Expected(bad, c.marker), mwtest::ReadBytes(image), bad), "") << c.settings;
    }
}

}  // namespace
