// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli refusing, before anything is confirmed or written, the jobs that would write
// a drive in use, destroy their own source, or cannot fit their image: real loop devices,
// file systems mounted on them and device-mapper stacks over them.
#include "tests/cli/CliProcess.h"
#include "tests/support/devices/FileSystems.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mwtest::Bytes;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::LoopAttachment;
using mwtest::LoopDevice;
using mwtest::MountedExt4;
using mwtest::MountedFileSystem;

// Builds storage that a job would damage or that cannot take its image, runs the command-line
// program on it, and checks the reason given, the untouched data and the empty main log. Most
// commands carry --yes, so a refusal cannot be mistaken for a missing confirmation; runs without
// it test the question about free space or show that no question arises. Small holders such as
// ExclusiveHold and LinearMapping keep a device in the wanted state while they live. They depend
// on the loop device below them, so they have to be released before it.
constexpr uint64_t kDiskBytes = 4 << 20;
// Four times kDiskBytes, so a destination of this size is large enough and only its use can be the
// reason to refuse it.
constexpr uint64_t kFileSystemBytes = 16 << 20;
// Its absence from standard error shows that a refusal came before the user was asked anything.
constexpr const char* kConfirmationHeading = "Important Information";

// A read-only descriptor of a node opened exclusively: another program holding the drive.
class ExclusiveHold {
public:
    // On a block device O_EXCL without O_CREAT claims the device, and another exclusive open then
    // fails as busy. O_CLOEXEC keeps the descriptor out of the programs that the test starts.
    explicit ExclusiveHold(const std::string& node) : m_fd(::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot hold " + node + " exclusively");
    }
    // Ends the claim on the device. Copying is deleted because a second object would close the
    // same descriptor again.
    ~ExclusiveHold() { ::close(m_fd); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    int m_fd;
};

// A device-mapper device mapping the whole of a fixture's loop device; removed at destruction.
class LinearMapping {
public:
    LinearMapping(const LoopDevice& below, const std::string& name) : m_name(name)
    {
        // The table counts in units of 512 bytes: start, length, target type, device below and
        // offset on it. For 16 MiB this reads "0 32768 linear <node> 0".
        const std::string table = "0 " + std::to_string(below.Size() / 512) + " linear " + below.Node() + " 0";
        if (std::system(("dmsetup create " + m_name + " --table '" + table + "' >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("dmsetup create " + m_name + " failed");
        // Where no udev daemon runs the settle fails at once; the mapping is there either way.
        [[maybe_unused]] const int settled = std::system("udevadm settle --timeout=10 >/dev/null 2>&1");
    }
    // Removal fails while the mapping is still in use, which can last a moment after an unmount,
    // so it is tried up to 50 times with 0.1 seconds between attempts, about 5 seconds in all.
    ~LinearMapping()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (std::system(("dmsetup remove " + m_name + " >/dev/null 2>&1").c_str()) == 0)
                return;
            ::usleep(100000);
        }
    }
    LinearMapping(const LinearMapping&) = delete;
    LinearMapping& operator=(const LinearMapping&) = delete;
    std::string Node() const { return "/dev/mapper/" + m_name; }

private:
    std::string m_name;
};

// Whether the running kernel knows the file system type.
bool KernelHas(const std::string& type)
{
    // The tab before and the newline after make the whole name match, so asking for "ext" does not
    // find "ext4". The list holds the types registered at this moment; a module not loaded yet is
    // missing from it.
    return mwtest::ReadText("/proc/filesystems").find("\t" + type + "\n") != std::string::npos;
}

// The shell reports a missing command with a nonzero status as well, so a system without dmsetup
// gives false too.
bool HaveDeviceMapper()
{
    return std::system("dmsetup version >/dev/null 2>&1") == 0;
}

// What one refused clone is made of: the fixtures it needs and the drive it must not write.
struct CloneScene {
    std::string destination;
    // In the scenes built by destinationOf this function holds its own reference to the loop
    // device. Members are destroyed in reverse order, so fixtures goes first and releases a mount
    // or an exclusive hold while the device is still there.
    std::function<Bytes()> destinationContent;
    std::string mountPoint;  // expected in the message, when the refusal names one
    std::vector<std::shared_ptr<void>> fixtures;
};

}  // namespace

// Each case is a function that builds its scene, so its devices and mounts exist only during its
// own turn in the loop and cannot influence the other cases.
TEST(CliRefusal, ADestinationInUseOrStackedOnTheSourceIsRefusedBeforeTheConfirmation)
{
    MW_REQUIRE_LOOP_DEVICES();
    auto source = std::make_shared<LoopDevice>(mwtest::Pattern(kDiskBytes, 21));
    const Bytes sourceBefore = source->Content();

    struct Case {
        const char* name;
        std::function<CloneScene()> make;
        const char* message;
    };
    // The device is captured by value: the caller's pointer is gone once the scene is returned,
    // and the content must still be readable after the run.
    const auto destinationOf = [](std::shared_ptr<LoopDevice> device) {
        return CloneScene{device->Node(), [device] { return device->Content(); }, {}, {device}};
    };
    // Adds the mount to the scene so that it stays in place during the clone, and records its path
    // so that the loop can look for it in the message.
    const auto mountedOn = [&](std::shared_ptr<LoopDevice> device, auto mounted) {
        CloneScene scene = destinationOf(device);
        scene.mountPoint = mounted->Path();
        scene.fixtures.push_back(mounted);
        return scene;
    };
    const Case cases[] = {
        {"read-only destination",
         [&] { return destinationOf(std::make_shared<LoopDevice>(mwtest::Pattern(kDiskBytes, 22), mwtest::LoopOptions{.readOnly = true})); },
         "Error: The destination drive is read-only (write-protected)"},
        {"mounted destination",
         [&] {
             auto device = std::make_shared<LoopDevice>(kFileSystemBytes);
             return mountedOn(device, std::make_shared<MountedExt4>(*device));
         },
         "Error: File systems of the destination drive are mounted:\n"},
        {"destination with a mounted partition",
         [&] {
             // Here the disk itself is not mounted, only its first partition, so a check of the
             // whole-disk node alone would miss it. The partition scan makes the kernel offer the
             // partition as a device.
             auto device = std::make_shared<LoopDevice>(mwtest::ImageWithOnePartition(kFileSystemBytes),
                                                        mwtest::LoopOptions{.partitionScan = true});
             return mountedOn(device, std::make_shared<MountedFileSystem>(
                                          mwtest::FirstPartition(device->Node(), kFileSystemBytes), device->Folder()));
         },
         "Error: File systems of the destination drive are mounted:\n"},
        {"destination held by another program",
         [&] {
             auto device = std::make_shared<LoopDevice>(mwtest::Pattern(kDiskBytes, 23));
             CloneScene scene = destinationOf(device);
             scene.fixtures.push_back(std::make_shared<ExclusiveHold>(device->Node()));
             return scene;
         },
         "Error: Another program holds the destination drive open"},
        {"destination stored on the source",
         [&] {
             // A loop device whose storage is the source drive: writing to it would overwrite the
             // source, so the content to watch is that of the source.
             auto over = std::make_shared<LoopAttachment>(source->Node(), mwtest::LoopOptions{});
             return CloneScene{over->Node(), [&] { return source->Content(); }, {}, {over}};
         },
         "Error: The source and the destination drive are stored on each other or on the same storage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CloneScene scene = c.make();
        // Read after the scene is complete, because making and mounting a file system already
        // writes to the device.
        const Bytes destinationBefore = scene.destinationContent();
        // A new program folder for each case, so an empty main log speaks for this case alone.
        CliProgram cli;
        const CliResult result = cli.Run({"clone", source->Node(), scene.destination, "--yes"});
        EXPECT_EQ(result.exitCode, 3) << Describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        if (!scene.mountPoint.empty()) {
            // Mount points are listed one to a line, indented by four spaces; matching the whole
            // line keeps a longer path from passing as this one.
            EXPECT_NE(result.err.find("    " + scene.mountPoint + "\n"), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.err.find(kConfirmationHeading), std::string::npos) << "refused before the confirmation";
        EXPECT_EQ(cli.MainLog(), "");
        EXPECT_TRUE(scene.destinationContent() == destinationBefore);
    }
    // The other way round: the source is a loop device over the destination.
    auto destination = std::make_shared<LoopDevice>(mwtest::Pattern(kDiskBytes, 24));
    LoopAttachment sourceOverDestination(destination->Node(), {});
    const Bytes destinationBefore = destination->Content();
    CliProgram cli;
    const CliResult reverse = cli.Run({"clone", sourceOverDestination.Node(), destination->Node(), "--yes"});
    EXPECT_EQ(reverse.exitCode, 3) << Describe(reverse);
    EXPECT_NE(reverse.err.find("stored on each other"), std::string::npos) << reverse.err;
    EXPECT_TRUE(destination->Content() == destinationBefore);
    // Covers the whole test, including the case in which the destination was really the source
    // under another name.
    EXPECT_TRUE(source->Content() == sourceBefore);
}

// The mount belongs to the mapped device, not to the destination, so it can be found only by
// following what is stacked on the destination.
TEST(CliRefusal, AFileSystemMountedFromADeviceStackedOnTheDestinationIsNamed)
{
    MW_REQUIRE_LOOP_DEVICES();
    if (!HaveDeviceMapper())
        GTEST_SKIP() << "no device mapper (dmsetup)";
    LoopDevice source(mwtest::Pattern(kDiskBytes, 25));
    auto destination = std::make_shared<LoopDevice>(kFileSystemBytes);
    // The process id in the name keeps test processes running at the same time from asking for the
    // same mapping.
    const LinearMapping mapping(*destination, "mw-refusal-" + std::to_string(::getpid()));
    const std::string mountPoint = destination->Folder() + "/mapped";
    fs::create_directory(mountPoint);
    ASSERT_EQ(std::system(("mkfs.ext4 -q -F " + mapping.Node() + " && mount " + mapping.Node() + " " + mountPoint).c_str()), 0);
    // Taken only now because mkfs and mount write to the destination through the mapping.
    const Bytes before = destination->Content();

    CliProgram cli;
    const CliResult result = cli.Run({"clone", source.Node(), destination->Node(), "--yes"});
    // Unmounting comes before the checks on the result, as the mapping cannot be removed while its
    // file system is mounted.
    EXPECT_EQ(std::system(("umount " + mountPoint).c_str()), 0);
    EXPECT_EQ(result.exitCode, 3) << Describe(result);
    EXPECT_NE(result.err.find("mounted:\n    " + mountPoint + "\n"), std::string::npos) << result.err;
    EXPECT_TRUE(destination->Content() == before);
}

// The source is a loop device over a file, and opening that file for a new image would truncate
// the very data to be read. Several names for the file are tried, then the opposite direction, a
// restore of the file onto its own drive.
TEST(CliRefusal, AnImageIsNeverWrittenOverTheFileThatHoldsTheSource)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice holder(kFileSystemBytes);
    MountedExt4 mounted(holder);
    const std::string backing = mounted.Path() + "/disk.hvim";
    const Bytes content = mwtest::Pattern(kDiskBytes, 26);
    mwtest::WriteFile(backing, content);
    LoopAttachment source(backing, {});
    fs::create_symlink(backing, mounted.Path() + "/link.hvim");
    fs::create_symlink("link.hvim", mounted.Path() + "/link-to-link.hvim");
    // Another name of the same file: found by its device and inode, not by its name.
    fs::create_hard_link(backing, mounted.Path() + "/hard-link.hvim");

    // All five names lead to the same file: directly, through one link, through two links, without
    // the extension that the program adds ("./disk" becomes "./disk.hvim"), and through a second
    // hard link.
    for (const std::string name : {"disk.hvim", "link.hvim", "link-to-link.hvim", "./disk", "hard-link.hvim"}) {
        SCOPED_TRACE(name);
        CliProgram cli;
        // With --yes, overwriting an existing file is already agreed to, so only the check on the
        // source's storage can stop the job.
        const CliResult result = cli.Run({"image", source.Node(), mounted.Path() + "/" + name, "--yes"});
        EXPECT_EQ(result.exitCode, 3) << Describe(result);
        EXPECT_NE(result.err.find(" is where the source drive keeps its data"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(kConfirmationHeading), std::string::npos);
        EXPECT_EQ(cli.MainLog(), "");
    }
    EXPECT_TRUE(mwtest::ReadAll(backing, kDiskBytes) == content);

    // Restoring that file onto the drive it backs.
    CliProgram cli;
    const CliResult restore = cli.Run({"restore", backing, source.Node(), "--yes"});
    EXPECT_EQ(restore.exitCode, 3) << Describe(restore);
    EXPECT_NE(restore.err.find("Error: " + backing + " is where the destination drive keeps its data"),
              std::string::npos)
        << restore.err;
    EXPECT_EQ(cli.MainLog(), "");
    EXPECT_TRUE(mwtest::ReadAll(backing, kDiskBytes) == content);
}

// The limit applies to the name with its extension: 300 characters and the 5 of ".hvim" make 305
// bytes, over the 255 that ext4 takes.
TEST(CliRefusal, ANameLongerThanTheFileSystemTakesIsRefusedWithTheReason)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice disk(kFileSystemBytes);
    MountedExt4 ext4(disk);
    LoopDevice source(mwtest::Pattern(kDiskBytes, 27));

    CliProgram cli;
    const std::string image = ext4.Path() + "/" + std::string(300, 'n');
    const CliResult result = cli.Run({"image", source.Node(), image, "--yes"});
    EXPECT_EQ(result.exitCode, 3) << Describe(result);
    EXPECT_NE(result.err.find("Error: The image file name is too long for its file system (at most 255 bytes):\n" +
                              image + ".hvim"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find(kConfirmationHeading), std::string::npos);
    EXPECT_EQ(cli.MainLog(), "");
}

TEST(CliRefusal, AnImageBeyondFatsLargestFileIsRefusedOneByteLessIsNot)
{
    MW_REQUIRE_LOOP_DEVICES();
    if (!KernelHas("vfat"))
        GTEST_SKIP() << "this kernel mounts no FAT file systems";
    LoopDevice fatDisk(kFileSystemBytes);
    MountedFileSystem fat(fatDisk.Node(), fatDisk.Folder(), "vfat");
    LoopDevice beyond((4ULL << 30) + 512);  // sparse: one sector past FAT's largest file
    // This is 4294966784 bytes, 511 below the limit of 4294967295, while the drive above has
    // 4294967808.
    LoopDevice within((4ULL << 30) - 512);

    CliProgram cli;
    const CliResult refused = cli.Run({"image", beyond.Node(), fat.Path() + "/big", "--yes"});
    EXPECT_EQ(refused.exitCode, 3) << Describe(refused);
    EXPECT_NE(refused.err.find("Error: The file system of " + fat.Path() +
                               " (vfat) cannot hold a file of 4.00 GB: its largest file is 4294967295 bytes."),
              std::string::npos)
        << refused.err;
    // No empty or partial image may be left behind by the refusal.
    EXPECT_TRUE(fs::is_empty(fat.Path()));
    EXPECT_EQ(cli.MainLog(), "");

    // Within the limit only the free-space question stands (unanswered without a terminal).
    const CliResult asked = cli.Run({"image", within.Node(), fat.Path() + "/fits"});
    EXPECT_NE(asked.err.find("Confirmation: The image of the source drive takes up to"), std::string::npos)
        << Describe(asked);
    EXPECT_EQ(asked.err.find("cannot hold a file"), std::string::npos) << asked.err;
}

// Lack of free space leads to a question and not to a flat refusal. The same command is run
// without and with --yes, and the second run shows that the image can indeed fit.
TEST(CliRefusal, ShortFreeSpaceAsksSinceTheSparseImageMayStillFit)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice targetDisk(kFileSystemBytes);
    MountedExt4 target(targetDisk);
    LoopDevice zeros(2 * kFileSystemBytes);  // a source of zeros leaves its image all holes
    const std::string image = target.Path() + "/zeros.hvim";

    CliProgram cli;
    const CliResult asked = cli.Run({"image", zeros.Node(), image});
    EXPECT_EQ(asked.exitCode, 3) << Describe(asked);
    EXPECT_NE(asked.err.find("Confirmation: The image of the source drive takes up to 32.00 MB, but only "),
              std::string::npos)
        << asked.err;
    EXPECT_NE(asked.err.find("Not confirmed"), std::string::npos) << asked.err;
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(cli.MainLog(), "");

    const CliResult agreed = cli.Run({"image", zeros.Node(), image, "--yes"});
    EXPECT_EQ(agreed.exitCode, 0) << Describe(agreed);
    // The file size includes holes, so it reads 32 MiB on a file system of only 16 MiB; the image
    // must keep the drive's full length even though nearly nothing is stored.
    EXPECT_EQ(fs::file_size(image), 2 * kFileSystemBytes);
    // Holes read back as zeros, which is just what the source holds.
    EXPECT_TRUE(mwtest::ReadAll(image, 2 * kFileSystemBytes) == Bytes(2 * kFileSystemBytes));
}

// The sizes decide the outcome: the 16 MiB image fits on the 64 MiB disk but not on the 8 MiB one
// that holds the link.
TEST(CliRefusal, AnImagePathThroughALinkIsMeasuredAndWrittenWhereTheLinkPoints)
{
    MW_REQUIRE_LOOP_DEVICES();
    LoopDevice smallDisk(8 << 20);
    MountedExt4 small(smallDisk);
    LoopDevice largeDisk(4 * kFileSystemBytes);
    MountedExt4 large(largeDisk);
    const Bytes content = mwtest::Pattern(kFileSystemBytes, 28);
    LoopDevice source(content);
    // A link on the small file system to a file not created yet on the large one.
    const std::string target = large.Path() + "/real.hvim";
    fs::create_symlink(target, small.Path() + "/image.hvim");

    CliProgram cli;
    // Without --yes, measuring the wrong file system would raise the free-space question, which
    // nobody answers here, and the job would end with 3 instead of 0.
    const CliResult result = cli.Run({"image", source.Node(), small.Path() + "/image.hvim"});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.err.find("free for it"), std::string::npos) << "the small file system was measured";
    EXPECT_TRUE(mwtest::ReadAll(target, content.size()) == content);
    // The log names the file that was really written, not the link given on the command line.
    EXPECT_NE(cli.MainLog().find(target), std::string::npos) << cli.MainLog();
}
