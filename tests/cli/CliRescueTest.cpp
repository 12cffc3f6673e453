// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli's rescue options on real devices: the map kept in ddrescue's format, a job
// resumed after SIGKILL and after Ctrl-C, ddrescue and ddrescuelog reading our map and we
// reading theirs, the verify pass, and the refusals of bad maps.
#include "tests/cli/CliProcess.h"

#include "engine/RescueMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mwtest::Bytes;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::FaultDisk;
using mwtest::LoopDevice;
using mwtest::MountedExt4;

constexpr uint32_t kSector = 512;
// Two periodic flushes (every 64 MiB) and a little more.
constexpr uint64_t kLargeBytes = uint64_t{136} << 20;
constexpr uint64_t kSmallBytes = uint64_t{8} << 20;
constexpr uint64_t kImageDiskBytes = uint64_t{600} << 20;
constexpr auto kWaitLimit = 60s;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::optional<CRescueMap> MapAt(const std::string& path)
{
    return CRescueMap::Parse(mwtest::ReadText(path)).map;
}

// The sectors of the log lines "<event> <sector> ...".
std::set<uint64_t> SectorsOf(const std::string& log, const std::string& event)
{
    std::set<uint64_t> sectors;
    const std::regex line("(^|\n)" + event + " +([0-9]+) ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        sectors.insert(std::stoull((*it)[2]));
    return sectors;
}

bool HoldsMarker(const unsigned char* sector)
{
    return std::memcmp(sector, "**HALVORSTRAND**", 16) == 0 || std::memcmp(sector, "** HALVORSTRAND**", 17) == 0;
}

// `actual` against what a copy of `source` must hold: every sector the source's, but the
// `bad` ones, which hold a marker.
std::string DescribeCopy(const Bytes& source, const Bytes& actual, const std::set<uint64_t>& bad)
{
    if (actual.size() != source.size())
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(source.size());
    for (uint64_t sector = 0; sector < source.size() / kSector; ++sector) {
        const size_t at = sector * kSector;
        const bool same = std::memcmp(source.data() + at, actual.data() + at, kSector) == 0;
        if (bad.count(sector) ? !HoldsMarker(actual.data() + at) : !same)
            return "sector " + std::to_string(sector) + (bad.count(sector) ? " holds no marker" : " differs");
    }
    return "";
}

// Two copies alike, save for bytes 504-511 of each 512-byte part of a marker sector: the
// marker leaves them as the sector buffer held them, which depends on the reads before it.
std::string DescribeAlike(const Bytes& expected, const Bytes& actual, const std::set<uint64_t>& markers)
{
    Bytes left = expected;
    Bytes right = actual;
    for (const uint64_t sector : markers) {
        for (size_t at = sector * kSector + 504; at < (sector + 1) * kSector && at < left.size() && at < right.size(); ++at)
            left[at] = right[at] = 0;
    }
    return mwtest::DescribeMismatch(left, right, kSector);
}

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return "popen failed";
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "FAILED: ") + output;
}

bool HaveDdrescue()
{
    return std::system("command -v ddrescue >/dev/null 2>&1 && command -v ddrescuelog >/dev/null 2>&1") == 0;
}

// The fixture of the large jobs: a fault disk with a few bad sectors in its first blocks, a
// file system for the images, and the image of a run that went through in one go.
struct LargeRescue {
    Bytes content = mwtest::Pattern(kLargeBytes, 41);
    FaultDisk disk{content};
    LoopDevice imageDisk{kImageDiskBytes};
    MountedExt4 images{imageDisk};
    CliProgram cli;
    std::set<uint64_t> bad{7, 300, 301};
    Bytes single;

    std::string Image(const std::string& name) const { return images.Path() + "/" + name + ".hvim"; }
    std::string Map(const std::string& name) const { return images.Path() + "/" + name + ".map"; }

    void Prepare()
    {
        for (const uint64_t sector : bad)
            disk.FailReads(sector);
        const CliResult result = cli.Run({"image", disk.Node(), Image("single"), "--map", Map("single")});
        ASSERT_EQ(result.exitCode, 1) << Describe(result);
        ASSERT_EQ(SectorsOf(result.out, "Read error @"), bad) << result.out;
        single = mwtest::ReadAll(Image("single"), kLargeBytes);
        ASSERT_EQ(DescribeCopy(content, single, bad), "");
    }
};

TEST(CliRescue, AJobKilledAnywhereAndResumedGivesTheImageOfOneRun)
{
    MW_REQUIRE_FAULT_DISK();
    LargeRescue r;
    r.Prepare();
    if (HasFatalFailure())
        return;

    // The map of the run in one go: what ddrescuelog counts is what our log said.
    if (HaveDdrescue()) {
        std::string listed = Shell("ddrescuelog -b512 -l- " + r.Map("single"));
        EXPECT_EQ(listed, "7\n300\n301\n");
        const std::string totals = Shell("ddrescuelog -t " + r.Map("single"));
        EXPECT_NE(totals.find("bad-sector:     1536 B,  in      2 area(s)"), std::string::npos) << totals;
        EXPECT_NE(totals.find("non-tried:        0 B"), std::string::npos) << totals;
    }

    struct KillPoint {
        const char* name;
        bool afterDurable;  // wait for the map's first '+'
        bool unplugFirst;   // and stop the copy by pulling the disk, a flush maybe under way
    };
    const KillPoint points[] = {
        {"at-start", false, false},
        {"after-flush", true, false},
        {"drive-gone", true, true},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        const std::string image = r.Image(point.name);
        const std::string map = r.Map(point.name);
        r.cli.Start({"image", r.disk.Node(), image, "--map", map});
        // The map is written before the job starts, and again at each durable point.
        ASSERT_TRUE(WaitUntil([&] {
            const auto parsed = MapAt(map);
            return parsed && (!point.afterDurable || parsed->BytesWith(AreaStatus::Finished) > 0);
        }));
        if (point.unplugFirst) {
            r.disk.Unplug();
            // Waiting for the drive (a job that ended before the disk went never says so).
            WaitUntil([&] { return mwtest::ReadText(r.cli.File("stdout.txt")).find("unplugged") != std::string::npos; },
                      10s);
        }
        r.cli.Signal(SIGKILL);
        r.cli.Wait();
        r.disk.Replug();

        // Whatever the map says was copied is on the image.
        const auto killed = MapAt(map);
        ASSERT_TRUE(killed) << mwtest::ReadText(map);
        const Bytes partial = mwtest::ReadAll(image, fs::file_size(image));
        for (const MapArea& area : killed->Areas()) {
            if (area.status != AreaStatus::Finished)
                continue;
            ASSERT_LE(area.pos + area.size, partial.size());
            ASSERT_EQ(std::memcmp(partial.data() + area.pos, r.single.data() + area.pos, area.size), 0)
                << "area at " << area.pos;
        }

        const CliResult resumed = r.cli.Run({"image", r.disk.Node(), image, "--map", map, "--resume"});
        EXPECT_EQ(resumed.exitCode, 1) << Describe(resumed);
        EXPECT_EQ(SectorsOf(resumed.out, "Read error @"), r.bad) << resumed.out;
        EXPECT_TRUE(std::regex_search(resumed.out, std::regex("(^|\n)Completed +278527 "))) << resumed.out;
        EXPECT_EQ(DescribeAlike(r.single, mwtest::ReadAll(image, kLargeBytes), r.bad), "");
        const auto finished = MapAt(map);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->Areas(), MapAt(r.Map("single"))->Areas());
        fs::remove(image);
    }
}

TEST(CliRescue, DdrescueContinuesOurMapAndWeContinueTheirs)
{
    MW_REQUIRE_FAULT_DISK();
    if (!HaveDdrescue())
        GTEST_SKIP() << "ddrescue is not installed";
    LargeRescue r;
    r.Prepare();
    if (HasFatalFailure())
        return;

    // Ours, interrupted after its first durable point, finished by ddrescue: ddrescue copies
    // what is untried and leaves the unreadable sectors as they are (our markers, or nothing
    // where our first pass had only marked their blocks not trimmed).
    const std::string ours = r.Image("ours");
    r.cli.Start({"image", r.disk.Node(), ours, "--map", r.Map("ours")});
    ASSERT_TRUE(WaitUntil([&] {
        const auto parsed = MapAt(r.Map("ours"));
        return parsed && parsed->BytesWith(AreaStatus::Finished) > 0;
    }));
    r.cli.Signal(SIGKILL);
    r.cli.Wait();
    EXPECT_EQ(Shell("ddrescue -d " + r.disk.Node() + " " + ours + " " + r.Map("ours")).rfind("FAILED", 0),
              std::string::npos);
    Bytes finishedByThem = mwtest::ReadAll(ours, kLargeBytes);
    for (const uint64_t sector : r.bad) {
        unsigned char* at = finishedByThem.data() + sector * kSector;
        if (std::all_of(at, at + kSector, [](unsigned char byte) { return byte == 0; }))
            std::memcpy(at, r.single.data() + sector * kSector, kSector);
    }
    EXPECT_EQ(DescribeAlike(r.single, finishedByThem, r.bad), "");
    EXPECT_EQ(Shell("ddrescuelog -b512 -l- " + r.Map("ours")), "7\n300\n301\n");

    // Theirs, stopped after 8 MiB, finished by us: the untried rest, then their bad sectors
    // with the retries.
    const std::string theirs = r.Image("theirs");
    EXPECT_EQ(Shell("ddrescue -d -s 8MiB " + r.disk.Node() + " " + theirs + " " + r.Map("theirs")).rfind("FAILED", 0),
              std::string::npos);
    const auto stopped = MapAt(r.Map("theirs"));
    ASSERT_TRUE(stopped) << mwtest::ReadText(r.Map("theirs"));
    ASSERT_GT(stopped->BytesWith(AreaStatus::Untried), 0u);
    const CliResult resumed = r.cli.Run({"image", r.disk.Node(), theirs, "--map", r.Map("theirs"), "--resume"});
    EXPECT_EQ(resumed.exitCode, 1) << Describe(resumed);
    EXPECT_EQ(SectorsOf(resumed.out, "Read error @"), r.bad) << resumed.out;
    EXPECT_EQ(DescribeAlike(r.single, mwtest::ReadAll(theirs, kLargeBytes), r.bad), "");
    EXPECT_EQ(Shell("ddrescuelog -b512 -l- " + r.Map("theirs")), "7\n300\n301\n");
}

TEST(CliRescue, AStoppedJobResumesAndRetriesItsUnreadableSectors)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSmallBytes, 42);
    FaultDisk disk(content);
    LoopDevice imageDisk(64 << 20);
    MountedExt4 images(imageDisk);
    CliProgram cli;
    // A long unreadable stretch of slow failing reads: the stop comes while the stretch is
    // scraped, sector by sector.
    constexpr uint64_t kBadFirst = 1000;
    constexpr uint64_t kBadCount = 3000;
    constexpr uint64_t kHealed = 8;
    disk.FailReads(kBadFirst, kBadCount);
    disk.Command("faildelay 2");
    const std::string image = images.Path() + "/disk.hvim";
    const std::string map = images.Path() + "/disk.map";

    cli.Start({"image", disk.Node(), image, "--map", map, "--retries", "1"});
    ASSERT_TRUE(WaitUntil([&] {
        const auto parsed = MapAt(map);
        return parsed && parsed->BytesWith(AreaStatus::NonScraped) > 0 && parsed->BytesWith(AreaStatus::Bad) > kSector;
    })) << mwtest::ReadText(map) << mwtest::ReadText(cli.File("stdout.txt"));
    cli.Signal(SIGINT);
    const CliResult stopped = cli.Wait();
    ASSERT_EQ(stopped.exitCode, 4) << Describe(stopped);
    EXPECT_EQ(SectorsOf(stopped.out, "Read error @"), std::set<uint64_t>{}) << "none given up before the re-reads";
    const auto first = MapAt(map);
    ASSERT_TRUE(first) << mwtest::ReadText(map);
    // Trimmed from both edges, scraped in part, everything else copied.
    EXPECT_EQ(first->StatusAt(kBadFirst * kSector), AreaStatus::Bad);
    EXPECT_EQ(first->StatusAt((kBadFirst + kBadCount - 1) * kSector), AreaStatus::Bad);
    EXPECT_EQ(first->StatusAt((kBadFirst + kBadCount - 2) * kSector), AreaStatus::NonScraped);
    EXPECT_TRUE(first->All(0, kBadFirst * kSector, AreaStatus::Finished));
    EXPECT_TRUE(first->All((kBadFirst + kBadCount) * kSector, kSmallBytes - (kBadFirst + kBadCount) * kSector,
                           AreaStatus::Finished));
    EXPECT_EQ(first->BytesWith(AreaStatus::Untried), 0u);
    EXPECT_EQ(mwtest::ReadText(map).find("# Finished\n"), std::string::npos);

    disk.Heal(kBadFirst, kHealed);
    disk.Command("faildelay 0");
    const CliResult resumed = cli.Run({"image", disk.Node(), image, "--map", map, "--resume", "--retries", "1"});
    EXPECT_EQ(resumed.exitCode, 1) << Describe(resumed);
    std::set<uint64_t> stillBad;
    for (uint64_t sector = kBadFirst + kHealed; sector < kBadFirst + kBadCount; ++sector)
        stillBad.insert(sector);
    EXPECT_EQ(SectorsOf(resumed.out, "Read error @"), stillBad) << "the healed sectors are no longer bad";
    EXPECT_EQ(DescribeCopy(content, mwtest::ReadAll(image, kSmallBytes), stillBad), "");
    const auto last = MapAt(map);
    ASSERT_TRUE(last);
    CRescueMap expected(kSmallBytes);
    expected.Mark(0, kSmallBytes, AreaStatus::Finished);
    expected.Mark((kBadFirst + kHealed) * kSector, (kBadCount - kHealed) * kSector, AreaStatus::Bad);
    EXPECT_EQ(last->Areas(), expected.Areas());
    EXPECT_NE(mwtest::ReadText(map).find("# Finished\n"), std::string::npos);
}

TEST(CliRescue, VerifyFindsTheSectorThatReadsBackWrongAndPassesMarkers)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSmallBytes, 43);
    LoopDevice source(content);
    FaultDisk damaged(mwtest::Pattern(kSmallBytes, 44));
    damaged.FailReads(70);
    damaged.FailReads(5000, 2);
    LoopDevice imageDisk(64 << 20);
    MountedExt4 images(imageDisk);
    CliProgram cli;

    // The fault disk as the destination: what was written is right, what reads back is not.
    FaultDisk target(Bytes(kSmallBytes, 0));
    target.Command("corrupt 1234");
    target.Command("corrupt 16383");  // the last sector
    const std::string map = cli.File("clone.map");
    const CliResult cloned = cli.Run({"clone", source.Node(), target.Node(), "--yes", "--verify", "--map", map});
    EXPECT_EQ(cloned.exitCode, 1) << Describe(cloned);
    EXPECT_EQ(SectorsOf(cloned.out, "Verify error @"), (std::set<uint64_t>{1234, 16383})) << cloned.out;
    // The read-back is announced once, from the first sector, before what it finds.
    EXPECT_EQ(SectorsOf(cloned.out, "Verify started"), std::set<uint64_t>{0}) << cloned.out;
    EXPECT_LT(cloned.out.find("Verify started"), cloned.out.find("Verify error @")) << cloned.out;
    EXPECT_EQ(target.BackingContent(), content);
    EXPECT_LT(cli.JobLog().find("Verify started"), cli.JobLog().find("Verify error @")) << cli.JobLog();
    // What does not read back is not done: a resume copies it again.
    const auto verified = MapAt(map);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->BytesWith(AreaStatus::Untried), 2u * kSector);
    EXPECT_EQ(verified->StatusAt(1234 * kSector), AreaStatus::Untried);

    // Markers verify as markers: an image of a disk with bad sectors, and its restore.
    const std::string image = images.Path() + "/damaged.hvim";
    const CliResult imaged = cli.Run({"image", damaged.Node(), image, "--verify"});
    EXPECT_EQ(imaged.exitCode, 1) << Describe(imaged);  // the bad sectors
    EXPECT_EQ(SectorsOf(imaged.out, "Read error @"), (std::set<uint64_t>{70, 5000, 5001}));
    EXPECT_EQ(SectorsOf(imaged.out, "Verify error @"), std::set<uint64_t>{}) << imaged.out;
    // After the copy's last read error, and before its end.
    EXPECT_GT(imaged.out.find("Verify started"), imaged.out.rfind("Read error @")) << imaged.out;
    EXPECT_LT(imaged.out.find("Verify started"), imaged.out.find("Completed")) << imaged.out;

    target.Command("clear");
    const CliResult restored = cli.Run({"restore", image, target.Node(), "--yes", "--verify"});
    EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
    EXPECT_EQ(target.BackingContent(), mwtest::ReadAll(image, kSmallBytes));
    target.Command("corrupt 70");  // a marker sector reads back wrong
    const CliResult wrong = cli.Run({"restore", image, target.Node(), "--yes", "--verify"});
    EXPECT_EQ(wrong.exitCode, 1) << Describe(wrong);
    EXPECT_EQ(SectorsOf(wrong.out, "Verify error @"), std::set<uint64_t>{70}) << wrong.out;
}

TEST(CliRescue, BadMapsAreRefusedWithNothingWritten)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSmallBytes, 45);
    LoopDevice source(content);
    FaultDisk other(mwtest::Pattern(kSmallBytes, 46));  // another drive of the same size
    LoopDevice imageDisk(64 << 20);
    MountedExt4 images(imageDisk);
    CliProgram cli;
    const std::string image = images.Path() + "/disk.hvim";
    const std::string map = images.Path() + "/disk.map";
    const CliResult made = cli.Run({"image", source.Node(), image, "--map", map});
    ASSERT_EQ(made.exitCode, 0) << Describe(made);
    const std::string ourMap = mwtest::ReadText(map);

    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = images.Path() + "/" + name;
        mwtest::WriteFile(path, Bytes(text.begin(), text.end()));
        return path;
    };
    const std::string header = "# current_pos  current_status\n0x00000000     ?\n#      pos        size  status\n";
    const std::string smaller = write("smaller.map", header + "0x00000000  0x00400000  ?\n");
    const std::string garbage = write("garbage.map", "\x7f" "ELF\x02\x01\x01\x00 not a map\n");
    const std::string cut = write("cut.map", ourMap.substr(0, ourMap.rfind("0x00000000  0x")));
    const std::string cutInLine = write("cutinline.map", ourMap.substr(0, ourMap.size() - 6));
    const std::string sealed = images.Path() + "/sealed";
    fs::create_directory(sealed);
    ASSERT_EQ(std::system(("chattr +i " + sealed).c_str()), 0);  // read-only even for root

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"image", source.Node(), image, "--map", smaller, "--resume"}, "it covers 4194304 bytes, the source has 8388608"},
        {{"image", source.Node(), image, "--map", garbage, "--resume"}, "is not a usable map: line 1"},
        {{"image", source.Node(), image, "--map", cut, "--resume"}, "is not a usable map"},
        {{"image", source.Node(), image, "--map", cutInLine, "--resume"}, "is not a usable map: line"},
        {{"image", other.Node(), image, "--map", map, "--resume", "--yes"}, "is the map of another source"},
        {{"image", source.Node(), image, "--resume"}, "--resume needs the map"},
        {{"image", source.Node(), image, "--map", images.Path() + "/none.map", "--resume"}, "There is no map"},
        {{"image", source.Node(), image, "--map", map, "--yes"}, "exists: add --resume"},
        {{"image", source.Node(), images.Path() + "/new", "--map", sealed + "/new.map"}, "The map cannot be written"},
        {{"scan", source.Node(), "--map", sealed + "/scan.map"}, "The map cannot be written"},
        {{"restore", image, other.Node(), "--yes", "--map", smaller, "--resume"}, "it covers 4194304 bytes"},
        {{"image", source.Node(), images.Path() + "/none", "--map", map, "--resume"}, "There is no image file"},
    };
    const Bytes otherBefore = other.BackingContent();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliResult result = cli.Run(c.args);
        EXPECT_EQ(result.exitCode, 3) << Describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(std::system(("chattr -i " + sealed).c_str()), 0);
    EXPECT_EQ(mwtest::ReadAll(image, kSmallBytes), content) << "the image was kept";
    EXPECT_EQ(mwtest::ReadText(map), ourMap) << "the map was kept";
    EXPECT_EQ(other.BackingContent(), otherBefore);
    EXPECT_FALSE(fs::exists(images.Path() + "/new.hvim"));
    EXPECT_TRUE(fs::is_empty(sealed));

    // --verify takes no scan, and --map wants a name.
    EXPECT_EQ(cli.Run({"scan", source.Node(), "--verify"}).exitCode, 2);
    EXPECT_EQ(cli.Run({"image", source.Node(), image, "--map"}).exitCode, 2);
}

TEST(CliRescue, AScanKeepsItsMapAndResumesFromIt)
{
    MW_REQUIRE_FAULT_DISK();
    FaultDisk disk(mwtest::Pattern(kSmallBytes, 47));
    disk.FailReads(2000, 3);
    CliProgram cli;
    const std::string map = cli.File("scan.map");
    const CliResult scanned = cli.Run({"scan", disk.Node(), "--map", map, "--retries", "0"});
    EXPECT_EQ(scanned.exitCode, 1) << Describe(scanned);
    auto parsed = MapAt(map);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->BytesWith(AreaStatus::Bad), 3u * kSector);

    disk.Heal(2001);
    const uint64_t readsBefore = disk.Counters().reads;
    const CliResult again = cli.Run({"scan", disk.Node(), "--map", map, "--resume", "--retries", "0"});
    EXPECT_EQ(again.exitCode, 1) << Describe(again);
    EXPECT_EQ(SectorsOf(again.out, "Read error @"), (std::set<uint64_t>{2000, 2002}));
    parsed = MapAt(map);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->StatusAt(2001 * kSector), AreaStatus::Finished);
    EXPECT_EQ(parsed->BytesWith(AreaStatus::Bad), 2u * kSector);
    // The three sectors, and the MiB of the map's fingerprint (one request, or a few where the
    // kernel splits it).
    const uint64_t reads = disk.Counters().reads - readsBefore;
    EXPECT_GE(reads, 4u);
    EXPECT_LE(reads, 3u + 8u) << "the resumed scan read only the three sectors and its fingerprint";
}

}  // namespace

namespace {

TEST(CliRescue, AResumeIsRefusedWhenTheSourceOrTheImageHoldsOtherBytes)
{
    MW_REQUIRE_FAULT_DISK();
    // Two drives of one model, without serial numbers, of one size: the map's source line
    // cannot tell them apart, its fingerprint can. The first MiB is blank on both.
    Bytes first = mwtest::Pattern(kSmallBytes, 51);
    Bytes second = mwtest::Pattern(kSmallBytes, 52);
    std::fill(first.begin(), first.begin() + (1 << 20), 0);
    std::fill(second.begin(), second.begin() + (1 << 20), 0);
    LoopDevice driveA(first);
    LoopDevice driveB(second);
    LoopDevice imageDisk(64 << 20);
    MountedExt4 images(imageDisk);
    CliProgram cli;
    const std::string imageA = images.Path() + "/a.hvim";
    const std::string imageB = images.Path() + "/b.hvim";
    const std::string map = images.Path() + "/a.map";
    // Stopped early, so that there is something to resume.
    ASSERT_EQ(cli.Run({"image", driveA.Node(), imageA, "--map", map}).exitCode, 0);
    ASSERT_EQ(cli.Run({"image", driveB.Node(), imageB, "--map", images.Path() + "/b.map"}).exitCode, 0);
    const std::string ours = mwtest::ReadText(map);
    // The first MiB that is not blank, as it was read.
    EXPECT_TRUE(std::regex_search(ours, std::regex("\n# Fingerprint: xxh3-64 0x[0-9A-F]{16} of 0x00100000 bytes at "
                                                   "0x00100000\n")))
        << ours;
    ASSERT_EQ(ours.find("# Source: ") == std::string::npos, false);
    ASSERT_EQ(MapAt(map)->Areas(), MapAt(images.Path() + "/b.map")->Areas());
    // Without the fingerprint (a map of ddrescue, or of an older version): the source and the
    // image are compared with each other.
    const std::string bare = std::regex_replace(ours, std::regex("# Fingerprint: [^\n]*\n"), "");
    const std::string bareMap = images.Path() + "/bare.map";
    mwtest::WriteFile(bareMap, Bytes(bare.begin(), bare.end()));
    if (HaveDdrescue()) {
        const std::string totals = Shell("ddrescuelog -t " + map);
        EXPECT_NE(totals.find("rescued:    8388 kB"), std::string::npos) << totals;
    }

    struct Case {
        std::string name;
        std::string source;
        std::string image;
        std::string map;
        std::string message;  // empty: resumed
    };
    const Case cases[] = {
        {"other drive", driveB.Node(), imageA, map, "The source does not hold the bytes the map was made from (bytes 1048576 to 2097151"},
        {"other image", driveA.Node(), imageB, map, "The destination does not hold the bytes the map says were copied"},
        {"both others", driveB.Node(), imageB, map, "Neither the source nor the destination holds the bytes"},
        {"no fingerprint, other drive", driveB.Node(), imageA, bareMap,
         "The source and the destination differ in bytes 1048576 to 2097151"},
        {"no fingerprint, other image", driveA.Node(), imageB, bareMap, "The source and the destination differ"},
        {"its own drive and image", driveA.Node(), imageA, map, ""},
        {"its own, without fingerprint", driveA.Node(), imageA, bareMap, ""},
    };
    const Bytes imageABefore = mwtest::ReadAll(imageA, kSmallBytes);
    const Bytes imageBBefore = mwtest::ReadAll(imageB, kSmallBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = mwtest::ReadText(c.map);
        const CliResult result = cli.Run({"image", c.source, c.image, "--map", c.map, "--resume"});
        if (c.message.empty()) {
            EXPECT_EQ(result.exitCode, 0) << Describe(result);
            continue;
        }
        EXPECT_EQ(result.exitCode, 3) << Describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(mwtest::ReadText(c.map), before) << "the map was kept";
    }
    EXPECT_EQ(mwtest::ReadAll(imageA, kSmallBytes), imageABefore);
    EXPECT_EQ(mwtest::ReadAll(imageB, kSmallBytes), imageBBefore);
    EXPECT_EQ(imageABefore, first);
}

}  // namespace

namespace {

TEST(CliRescue, ADyingDriveIsImagedGoodDataFirstAndReportsEveryLostSectorOnce)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSmallBytes, 53);
    FaultDisk disk(content);
    disk.FailReads(2000, 10);
    disk.FailReads(9000);
    disk.Command("faildelay 5");  // a drive's own retries on every failing read
    LoopDevice imageDisk(64 << 20);
    MountedExt4 images(imageDisk);
    CliProgram cli;
    const std::string image = images.Path() + "/dying.hvim";
    const std::string map = images.Path() + "/dying.map";
    const CliResult result = cli.Run({"image", disk.Node(), image, "--map", map, "--retries", "1", "--verify"});
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    // Given up after the re-read pass, in its order, each once.
    std::vector<uint64_t> given;
    const std::regex line("(^|\n)Read error @ +([0-9]+) ");
    for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), line); it != std::sregex_iterator(); ++it)
        given.push_back(std::stoull((*it)[2]));
    std::vector<uint64_t> bad;
    for (uint64_t sector = 2000; sector < 2010; ++sector)
        bad.push_back(sector);
    bad.push_back(9000);
    EXPECT_EQ(given, bad) << result.out;
    EXPECT_EQ(SectorsOf(result.out, "Verify error @"), std::set<uint64_t>{}) << result.out;
    EXPECT_GT(result.out.find("Verify started"), result.out.rfind("Read error @")) << result.out;
    const std::set<uint64_t> badSet(bad.begin(), bad.end());
    EXPECT_EQ(DescribeCopy(content, mwtest::ReadAll(image, kSmallBytes), badSet), "");
    const std::string text = mwtest::ReadText(map);
    EXPECT_NE(text.find("# Finished\n"), std::string::npos) << text;
    // Each bad sector was read once in the scraping and once in the re-read pass, and the
    // blocks around them a few times before; nothing was read sector by sector at once.
    EXPECT_LT(disk.Counters().failedReads, 2 * bad.size() + 12) << "failed reads";
    if (HaveDdrescue()) {
        const std::string totals = Shell("ddrescuelog -t " + map);
        EXPECT_NE(totals.find("bad-sector:     5632 B,  in      2 area(s)"), std::string::npos) << totals;
        for (const char* none : {"non-tried:        0 B", "non-trimmed:        0 B", "non-scraped:        0 B"})
            EXPECT_NE(totals.find(none), std::string::npos) << none << "\n" << totals;
        EXPECT_EQ(Shell("ddrescuelog -b512 -l- " + map), "2000\n2001\n2002\n2003\n2004\n2005\n2006\n2007\n2008\n2009\n9000\n");
    }
}

}  // namespace

namespace {

TEST(CliRescue, AResumeOfAHugeSparseMapGoesStraightToItsFailedAreas)
{
    // 4 TiB (a sparse file), 200,000 areas, 2.5 TiB of them unreadable. The failed areas are
    // kept as ranges: the job neither walks the finished terabytes block by block nor lists
    // the failed sectors one by one; it is scraping them within seconds.
    constexpr uint64_t kHuge = uint64_t{4} << 40;
    constexpr uint64_t kPairs = 100000;
    constexpr uint64_t kPair = kHuge / kPairs / kSector * kSector;
    constexpr uint64_t kFailed = kPair * 5 / 8 / kSector * kSector;
    LoopDevice huge(kHuge);
    CliProgram cli;
    std::string text = "# current_pos  current_status\n0x00000000     +\n";
    char line[64];
    uint64_t pos = 0;
    for (uint64_t pair = 0; pair < kPairs; ++pair) {
        const uint64_t good = pair + 1 == kPairs ? kHuge - pos - kFailed : kPair - kFailed;
        std::snprintf(line, sizeof line, "0x%llX 0x%llX +\n0x%llX 0x%llX -\n", static_cast<unsigned long long>(pos),
                      static_cast<unsigned long long>(good), static_cast<unsigned long long>(pos + good),
                      static_cast<unsigned long long>(kFailed));
        text += line;
        pos += good + kFailed;
    }
    const std::string map = cli.File("huge.map");
    mwtest::WriteFile(map, Bytes(text.begin(), text.end()));
    const auto before = MapAt(map);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->SizeBytes(), kHuge);
    ASSERT_EQ(before->BytesWith(AreaStatus::Bad), kPairs * kFailed);

    cli.Start({"scan", huge.Node(), "--map", map, "--resume", "--retries", "0"});
    // The first failed area reads (the source is all zeros): it turns finished in the map.
    const bool scraping = WaitUntil([&] {
        const auto now = MapAt(map);
        return now && now->StatusAt(kPair - kFailed) == AreaStatus::Finished;
    });
    cli.Signal(SIGINT);
    const CliResult stopped = cli.Wait();
    ASSERT_TRUE(scraping) << Describe(stopped);
    EXPECT_EQ(stopped.exitCode, 4) << Describe(stopped);
    const auto after = MapAt(map);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->SizeBytes(), kHuge);
    EXPECT_LT(after->BytesWith(AreaStatus::Bad), kPairs * kFailed);
    EXPECT_GT(after->AreaCount(), kPairs) << "the rest of the map as it was";
}

}  // namespace
