// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli's image and map files on real devices: two jobs never share an image or a map
// (exclusive for writing, shared for a restore's reading), a map that cannot be written is a
// job error and one that cannot be made refuses the job, a run killed while it replaced its
// map leaves nothing that stops a resume, and an image that holds no whole sector (or ends in a
// part of one) is restored as far as it has sectors.
#include "tests/cli/CliProcess.h"
#include "tests/support/devices/FileSystems.h"

#include "engine/RescueMap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mwtest::Bytes;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::Describe;
using mwtest::FaultDisk;
using mwtest::LoopDevice;
using mwtest::MountedExt4;

constexpr uint32_t kSector = 512;
constexpr uint64_t kSourceBytes = uint64_t{8} << 20;
constexpr uint64_t kImageDiskBytes = uint64_t{64} << 20;
constexpr auto kWaitLimit = 60s;
constexpr int kExitCompleted = 0;
constexpr int kExitErrors = 1;
constexpr int kExitRefused = 3;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string InUse(const std::string& path)
{
    return path + " is in use by another job";
}

// A job that holds its files and waits: its source is unplugged from the start, so it waits
// for it after writing its map, until the test plugs it in again.
struct WaitingJob {
    CliProgram cli;
    void Start(FaultDisk& source, const std::vector<std::string>& args, const char* waitingFor)
    {
        source.Unplug();
        cli.Start(args);
        ASSERT_TRUE(cli.WaitForOutput(waitingFor, kWaitLimit)) << Describe(cli.Wait());
    }
};

TEST(CliJobFiles, TwoJobsNeverWriteOneImageOrMapAndNeverReadOneBeingWritten)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSourceBytes, 51);
    FaultDisk source(content);
    LoopDevice other(mwtest::Pattern(kSourceBytes, 52));
    LoopDevice target(kSourceBytes);
    LoopDevice imageDisk(kImageDiskBytes);
    MountedExt4 images(imageDisk);
    const std::string image = images.Path() + "/disk.hvim";
    const std::string map = images.Path() + "/disk.map";

    // The first job writes the image and its map, and waits for its source.
    WaitingJob writer;
    writer.Start(source, {"image", source.Node(), image, "--map", map, "--yes"}, "Source drive unplugged ");
    CliProgram cli;
    // Another image of another drive onto the same file, or with the same map; a restore of it.
    const CliResult sameImage = cli.Run({"image", other.Node(), image, "--yes"});
    EXPECT_EQ(sameImage.exitCode, kExitRefused) << Describe(sameImage);
    EXPECT_TRUE(Contains(sameImage.err, "Error: " + InUse(image))) << sameImage.err;
    const CliResult sameMap = cli.Run({"image", other.Node(), images.Path() + "/other.hvim", "--map", map, "--resume"});
    EXPECT_EQ(sameMap.exitCode, kExitRefused) << Describe(sameMap);
    EXPECT_TRUE(Contains(sameMap.err, InUse(map))) << sameMap.err;
    const CliResult restore = cli.Run({"restore", image, target.Node(), "--yes"});
    EXPECT_EQ(restore.exitCode, kExitRefused) << Describe(restore);
    EXPECT_TRUE(Contains(restore.err, "Error: " + InUse(image))) << restore.err;
    // Refused before anything: nothing was asked, nothing written, no job logged.
    EXPECT_EQ(cli.MainLog(), "");
    EXPECT_EQ(target.Content(), Bytes(kSourceBytes, 0));
    EXPECT_FALSE(fs::exists(images.Path() + "/other.hvim"));

    source.Replug();
    const CliResult written = writer.cli.Wait();
    EXPECT_EQ(written.exitCode, kExitCompleted) << Describe(written);
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kSourceBytes), kSector), "");

    // Now a restore reads it (and waits for its destination): a second restore may read it as
    // well, an image job may not write it.
    FaultDisk slowTarget(Bytes(kSourceBytes, 0));
    WaitingJob reader;
    slowTarget.Unplug();
    reader.cli.Start({"restore", image, slowTarget.Node(), "--yes"});
    ASSERT_TRUE(reader.cli.WaitForOutput("Destination drive unplugged ", kWaitLimit)) << Describe(reader.cli.Wait());
    const CliResult secondReader = cli.Run({"restore", image, target.Node(), "--yes"});
    EXPECT_EQ(secondReader.exitCode, kExitCompleted) << Describe(secondReader);
    EXPECT_EQ(target.Content(), content);
    const CliResult overwrite = cli.Run({"image", other.Node(), image, "--yes"});
    EXPECT_EQ(overwrite.exitCode, kExitRefused) << Describe(overwrite);
    EXPECT_TRUE(Contains(overwrite.err, InUse(image))) << overwrite.err;
    slowTarget.Replug();
    const CliResult read = reader.cli.Wait();
    EXPECT_EQ(read.exitCode, kExitCompleted) << Describe(read);
    EXPECT_EQ(slowTarget.BackingContent(), content);
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kSourceBytes), kSector), "");
}

// Fills a file system until it takes nothing more.
void Fill(const std::string& folder)
{
    const std::string command = "dd if=/dev/zero of=" + folder + "/filler bs=4k >/dev/null 2>&1";
    // dd ends with "no space left" and a failure status, as it must: what counts is the
    // space left, checked by the caller.
    const int status = std::system(command.c_str());
    ASSERT_NE(status, -1) << "dd could not be started";
}

TEST(CliJobFiles, AMapThatCannotBeWrittenIsAJobErrorAndOneThatCannotBeMadeRefusesTheJob)
{
    MW_REQUIRE_FAULT_DISK();
    const Bytes content = mwtest::Pattern(kSourceBytes, 53);
    FaultDisk source(content);
    LoopDevice imageDisk(kImageDiskBytes);
    MountedExt4 images(imageDisk);
    const std::string image = images.Path() + "/disk.hvim";
    mwtest::MountedTmpfs tiny("64k");
    const std::string map = tiny.Path() + "/disk.map";

    // The map is written before the job starts; then its file system fills up.
    WaitingJob job;
    job.Start(source, {"image", source.Node(), image, "--map", map, "--yes"}, "Source drive unplugged ");
    const std::string firstMap = mwtest::ReadText(map);
    ASSERT_TRUE(CRescueMap::Parse(firstMap).map) << firstMap;
    Fill(tiny.Path());
    source.Replug();
    const CliResult result = job.cli.Wait();
    EXPECT_EQ(result.exitCode, kExitErrors) << Describe(result);
    EXPECT_TRUE(Contains(result.err, "The map file could not be written: ")) << result.err;
    for (const std::string& log : {job.cli.JobLog(), job.cli.MainLog()})
        EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)The map file could not be written +[0-9]+ "))) << log;
    // The copy itself is whole; the map is the last one written, and nothing is left beside it.
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kSourceBytes), kSector), "");
    EXPECT_EQ(mwtest::ReadText(map), firstMap);
    EXPECT_FALSE(fs::exists(map + ".new"));

    // A map on a full file system is refused before the job: the image is not touched.
    fs::remove(map);
    Fill(tiny.Path());
    const Bytes before = mwtest::ReadAll(image, kSourceBytes);
    CliProgram cli;
    const CliResult refused = cli.Run({"image", source.Node(), image, "--map", map, "--yes"});
    EXPECT_EQ(refused.exitCode, kExitRefused) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "Error: The map cannot be written: cannot write " + map + ".new: "))
        << refused.err;
    EXPECT_EQ(cli.MainLog(), "");
    EXPECT_EQ(mwtest::ReadAll(image, kSourceBytes), before);
    EXPECT_FALSE(fs::exists(map));
    EXPECT_FALSE(fs::exists(map + ".new"));
}

// Kills the program the moment it creates `name` in `folder` (the map's replacement): the kill
// lands while the new map is written, before it is renamed over the old one, or just after.
bool KillOnCreation(CliProgram& cli, const std::vector<std::string>& args, const std::string& folder,
                    const std::string& name)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0)
        return false;
    cli.Start(args);
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    alignas(inotify_event) char buffer[4096];
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name == event->name) {
                cli.Signal(SIGKILL);
                killed = true;
                break;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    cli.Wait();
    return killed;
}

TEST(CliJobFiles, ARunKilledWhileItReplacesItsMapLeavesNothingThatStopsTheResume)
{
    MW_REQUIRE_LOOP_DEVICES();
    const Bytes content = mwtest::Pattern(kSourceBytes, 54);
    LoopDevice source(content);
    LoopDevice imageDisk(kImageDiskBytes);
    MountedExt4 images(imageDisk);
    const std::string image = images.Path() + "/disk.hvim";
    const std::string map = images.Path() + "/disk.map";
    const std::string leftover = map + ".new";
    CliProgram cli;
    const std::vector<std::string> resume{"image", source.Node(), image, "--map", map, "--resume", "--yes"};

    const CliResult first = cli.Run({"image", source.Node(), image, "--map", map, "--yes"});
    ASSERT_EQ(first.exitCode, kExitCompleted) << Describe(first);
    int leftovers = 0;
    for (int round = 0; round < 10 && leftovers < 3; ++round) {
        ASSERT_TRUE(KillOnCreation(cli, resume, images.Path(), "disk.map.new"));
        if (!fs::exists(leftover))
            continue;  // the rename was quicker than the kill
        ++leftovers;
        ASSERT_TRUE(CRescueMap::Parse(mwtest::ReadText(map)).map) << "the map in place is whole";
        const CliResult resumed = cli.Run(resume);
        EXPECT_EQ(resumed.exitCode, kExitCompleted) << Describe(resumed);
        EXPECT_TRUE(Contains(resumed.err, leftover + ", left by an earlier run that was ended while it replaced the map, "
                                                     "was removed"))
            << resumed.err;
        EXPECT_FALSE(fs::exists(leftover));
    }
    EXPECT_GT(leftovers, 0) << "no kill landed while the map was replaced";
    EXPECT_EQ(mwtest::DescribeMismatch(content, mwtest::ReadAll(image, kSourceBytes), kSector), "");

    // Somebody else's file of that name is never removed: the job is refused.
    mwtest::WriteFile(leftover, Bytes{'n', 'o', 't', 'e', 's', '\n'});
    const CliResult refused = cli.Run(resume);
    EXPECT_EQ(refused.exitCode, kExitRefused) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, leftover + " is in the way: remove it first")) << refused.err;
    EXPECT_EQ(mwtest::ReadText(leftover), "notes\n");
}

TEST(CliJobFiles, AnImageOfNoWholeSectorIsRefusedAndAPartOfOneAtItsEndIsLeftOut)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice imageDisk(kImageDiskBytes);
    MountedExt4 images(imageDisk);
    LoopDevice target(Bytes(64 * kSector, 0xee));
    CliProgram cli;

    const std::string tiny = images.Path() + "/tiny.hvim";
    mwtest::WriteFile(tiny, mwtest::Pattern(kSector * 2, 55));
    fs::resize_file(tiny, 100);
    const CliResult refused = cli.Run({"restore", tiny, target.Node(), "--yes"});
    EXPECT_EQ(refused.exitCode, kExitRefused) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "Error: The image file " + tiny +
                                          " is shorter than one sector of the destination drive (512 bytes): there "
                                          "is nothing to restore."))
        << refused.err;
    EXPECT_EQ(target.Content(), Bytes(64 * kSector, 0xee));

    // 20 sectors and 100 bytes: the sectors are restored, the 100 bytes are not, and the log says so.
    const Bytes sectors = mwtest::Pattern(20 * kSector + kSector, 56);
    const std::string ragged = images.Path() + "/ragged.hvim";
    mwtest::WriteFile(ragged, sectors);
    fs::resize_file(ragged, 20 * kSector + 100);
    const CliResult restored = cli.Run({"restore", ragged, target.Node(), "--yes"});
    EXPECT_EQ(restored.exitCode, kExitCompleted) << Describe(restored);
    EXPECT_TRUE(std::regex_search(restored.out, std::regex("(^|\n)Partial sector left out @ +20 ")))
        << restored.out;
    EXPECT_TRUE(Contains(cli.JobLog(), "Partial sector left out")) << cli.JobLog();
    Bytes expected(sectors.begin(), sectors.begin() + 20 * kSector);
    expected.resize(64 * kSector, 0xee);
    EXPECT_EQ(mwtest::DescribeMismatch(expected, target.Content(), kSector), "");
}

// While the image's disk is gone, another file takes the image's name: when the disk is back
// the job does not go on in that file (it is not the one the job was set up with), and says so
// while it waits.
TEST(CliJobFiles, AnImageFileReplacedWhileItsDiskWasGoneIsNotWrittenOn)
{
    MW_REQUIRE_FAULT_DISK();
    constexpr uint64_t kBytes = uint64_t{136} << 20;
    LoopDevice source(mwtest::Pattern(kBytes, 58));
    FaultDisk imageDisk(Bytes(uint64_t{256} << 20, 0));
    mwtest::TempDir folder;
    mwtest::MountedFileSystem images(imageDisk.Node(), folder.Path(), "ext4");
    const std::string image = images.Path() + "/disk.hvim";
    const std::string other = images.Path() + "/notes";
    CliProgram cli;

    mwtest::WriteFile(other, Bytes{'n', 'o', 't', 'e', 's', '\n'});
    cli.Start({"image", source.Node(), image, "--yes"});
    ASSERT_TRUE(mwtest::WaitFor([&] {
        std::error_code error;
        return fs::file_size(image, error) > (uint64_t{32} << 20) && !error;
    }, 60s)) << Describe(cli.Wait());
    imageDisk.Unplug();
    fs::rename(other, image);
    ASSERT_TRUE(cli.WaitForOutput("Destination drive unplugged ", kWaitLimit)) << Describe(cli.Wait());
    imageDisk.Replug();
    const std::string refusal = image + " is no longer the file that was checked: it was replaced, moved or removed meanwhile";
    EXPECT_TRUE(mwtest::WaitFor([&] { return Contains(mwtest::ReadText(cli.File("stderr.txt")), refusal); }, 60s))
        << mwtest::ReadText(cli.File("stderr.txt"));
    cli.Signal(SIGINT);
    const CliResult result = cli.Wait();
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    EXPECT_EQ(mwtest::ReadText(image), "notes\n");
    // Told once, however often the drive was looked for.
    const size_t first = result.err.find(refusal);
    EXPECT_EQ(result.err.find(refusal, first + 1), std::string::npos) << result.err;
}

// The disk under the image's ext4 drops out for 1.5 s in the middle of the image and comes
// back. ext4 may then have written the data yet lost the record that it is there: read back
// after a fresh mount, such a stretch is zeros, while the image file's own flushes, made on a
// handle that outlived the glitch, succeed. The job must never call such an image complete.
TEST(CliJobFiles, AnImageWhoseFileSystemLostWritesIsNeverCalledComplete)
{
    MW_REQUIRE_FAULT_DISK();
    constexpr uint64_t kBytes = uint64_t{200} << 20;  // three periodic flushes and more
    const Bytes content = mwtest::Pattern(kBytes, 57);
    LoopDevice source(content);
    // While the copy goes on (the copy is cut back and written again), and after its last
    // periodic flush (what was not durable by then are write errors).
    for (const uint64_t glitchAfter : {uint64_t{48} << 20, uint64_t{196} << 20}) {
        SCOPED_TRACE(glitchAfter);
        FaultDisk imageDisk(Bytes(uint64_t{320} << 20, 0));
        mwtest::TempDir folder;
        mwtest::MountedFileSystem images(imageDisk.Node(), folder.Path(), "ext4");
        const std::string image = images.Path() + "/disk.hvim";
        CliProgram cli;
        const std::string map = cli.File("disk.map");

        cli.Start({"image", source.Node(), image, "--map", map, "--yes"});
        ASSERT_TRUE(mwtest::WaitFor([&] {
            std::error_code error;
            return fs::file_size(image, error) > glitchAfter && !error;
        }, 60s)) << Describe(cli.Wait());
        imageDisk.Unplug();
        std::this_thread::sleep_for(1500ms);
        imageDisk.Replug();
        const CliResult result = cli.Wait();
        images.Remount();
        // What the file system holds after a fresh mount (maybe less than was written, maybe
        // not even the file).
        std::error_code missing;
        const uint64_t held = fs::file_size(image, missing);
        const Bytes readBack = missing ? Bytes() : mwtest::ReadAll(image, std::min<uint64_t>(held, kBytes));
        const std::string mismatch = mwtest::DescribeMismatch(content, readBack, kSector);
        const auto parsed = CRescueMap::Parse(mwtest::ReadText(map)).map;
        ASSERT_TRUE(parsed) << mwtest::ReadText(map);
        if (result.exitCode == kExitCompleted) {
            // Completed: every byte is there.
            EXPECT_EQ(mismatch, "") << Describe(result);
            EXPECT_EQ(parsed->BytesWith(AreaStatus::Finished), kBytes);
        } else {
            EXPECT_EQ(result.exitCode, kExitErrors) << Describe(result);
            EXPECT_TRUE(Contains(result.out, "Write error @")) << result.out;
            // What the map calls done is on the disk.
            for (const MapArea& area : parsed->Areas()) {
                if (area.status == AreaStatus::Finished) {
                    ASSERT_LE(area.pos + area.size, readBack.size()) << Describe(result);
                    EXPECT_EQ(std::memcmp(readBack.data() + area.pos, content.data() + area.pos, area.size), 0)
                        << "area at " << area.pos << ": " << Describe(result);
                }
            }
        }
    }
}

}  // namespace
