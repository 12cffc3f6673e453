// SPDX-License-Identifier: GPL-3.0-or-later
// The checks before a job starts, on a described system: their order, their boundaries and
// the message each result stands for; and the image path followed through its links.
#include "inventory/JobChecks.h"

#include "tests/support/common/DescribedJobChecks.h"

#include <gtest/gtest.h>

#include "tests/support/common/TestFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using mwtest::DescribedJobChecks;
using platform::MsgButtons;
using platform::MsgIcon;

namespace {

// Runs the pre-job checks against a system that each test describes in a DescribedJobChecks, while
// the image files are real ones in a temporary folder. The tables start from a copy of the
// fixture's passing description and spoil it row by row; a row with two faults shows which check
// answers first. An image target goes through three steps: ProbeImageTarget gathers the facts,
// CheckImageTarget judges them, and HoldImageTarget takes the file and refuses it if it is no
// longer what was probed. CheckRestore judges and holds in one call. The last tests cover the
// message texts and link resolution.
constexpr int kSource = 2;
constexpr int kDestination = 3;
// The disk that every path is described to lie on. It must differ from kSource and kDestination,
// or the rows meant to pass would be refused because the image shares a drive with the job.
constexpr int kImageDisk = 9;
constexpr uint64_t kSourceDevice = 0x0700;       // the source's own block device
constexpr uint64_t kDestinationDevice = 0x0701;
// Belongs to neither drive, so it can stand beneath one or both of them without either being
// stored on the other.
constexpr uint64_t kOtherDevice = 0x0800;
// The first value tells the file system and the second the file in it: {0x0900, 13} is another
// file on the same file system.
constexpr platform::FileIdentity kImageFile{0x0900, 12};
// 2,048,000 bytes, which the clone table also writes out as the text "2048000".
constexpr int64_t kImageBytes = 4000 * 512;  // the source's size

// The drive record keeps its numbers as text, so the byte count is converted here and the checks
// have to parse it back. Fields not set here keep their defaults.
PHYSIACALMEDIA Drive(int number, int64_t bytes)
{
    PHYSIACALMEDIA drive;
    drive.DriveNumber = number;
    drive.Size = std::to_string(bytes);
    drive.BytesPerSector = "512";
    return drive;
}

class JobChecksTest : public ::testing::Test {
protected:
    // Builds the description that passes: each drive has a block device of its own, and paths lie
    // on a third disk without a volume error. A new check that needs more facts must get passing
    // values here, or every "nothing in the way" row fails.
    void SetUp() override
    {
        m_system.diskOfEveryPath = {platform::VolumeError::None, kImageDisk, {}};
        m_system.storage[kSource].devices = {kSourceDevice};
        m_system.storage[kDestination].devices = {kDestinationDevice};
    }

    std::string Path(const std::string& name) const { return m_folder.Path(name); }
    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // file has its full size before the path is returned. An existing file of that name is
    // replaced.
    std::string File(const std::string& name, size_t bytes) const
    {
        std::ofstream(Path(name), std::ios::binary) << std::string(bytes, 'x');
        return Path(name);
    }

    // The tables change copies of it; tests without a table change it directly, so there each
    // later step sees the earlier changes.
    DescribedJobChecks m_system;
    PHYSIACALMEDIA m_source = Drive(kSource, 4000 * 512);
    // As large as the source, so the plain case already sits on the size limit and a single byte
    // less is refused.
    PHYSIACALMEDIA m_destination = Drive(kDestination, 4000 * 512);

private:
    mwtest::TestFolder m_folder{"mw-jobchecks"};
};

}  // namespace

// Proves the order by giving a row two faults and expecting the reason of the earlier check: same
// drive before system disk, system disk before mounted, mounted before held, held before
// read-only. A row with one fault only proves that its check exists.
TEST_F(JobChecksTest, CloneChecksInTheirOrder)
{
    struct Case {
        const char* name;
        // Takes both drives as well as the system, because a drive's number and size live in its
        // own record and not in the system description.
        std::function<void(DescribedJobChecks&, PHYSIACALMEDIA& source, PHYSIACALMEDIA& destination)> describe;
        CheckReason reason;
    };
    const Case cases[] = {
        {"nothing in the way", [](auto&, auto&, auto&) {}, CheckReason::None},
        {"equal sizes pass", [](auto&, auto&, auto& d) { d.Size = "2048000"; }, CheckReason::None},
        {"same drive before everything else",
         [](auto& s, auto&, auto& d) {
             // Makes source and destination both drive 2, which is also a system disk, so two
             // checks would refuse and the first one must answer.
             d.DriveNumber = kSource;
             s.systemDrives = {kSource};
         },
         CheckReason::SameDrive},
        {"one byte smaller", [](auto&, auto&, auto& d) { d.Size = "2047999"; }, CheckReason::DestinationTooSmall},
        {"system disk before the drive's use",
         [](auto& s, auto&, auto&) {
             // The destination stands second in the list, so a check that looked at the first
             // system drive alone would let it through.
             s.systemDrives = {1, kDestination};
             s.driveUse[kDestination].mountPoints = {"/"};
         },
         CheckReason::SystemDisk},
        {"destination stored on the source",
         [](auto& s, auto&, auto&) { s.storage[kDestination].devicesBeneath = {kSourceDevice}; },
         CheckReason::SharedStorage},
        {"source stored on the destination",
         [](auto& s, auto&, auto&) { s.storage[kSource].devicesBeneath = {kOtherDevice, kDestinationDevice}; },
         CheckReason::SharedStorage},
        {"both stored on one device",
         [](auto& s, auto&, auto&) {
             // Neither drive lies on the other's own device here. The common device beneath them
             // is enough to refuse, since writing one drive could change what the other reads.
             s.storage[kSource].devicesBeneath = {kOtherDevice};
             s.storage[kDestination].devicesBeneath = {kOtherDevice};
         },
         CheckReason::SharedStorage},
        {"both over one file",
         [](auto& s, auto&, auto&) {
             s.storage[kSource].filesBeneath = {kImageFile};
             s.storage[kDestination].filesBeneath = {kImageFile};
         },
         CheckReason::SharedStorage},
        {"over different files of one file system",
         [](auto& s, auto&, auto&) {
             // Same file system, files 12 and 13: both values must be compared, since a match on
             // the first alone would refuse two independent images.
             s.storage[kSource].filesBeneath = {{0x0900, 12}};
             s.storage[kDestination].filesBeneath = {{0x0900, 13}};
         },
         CheckReason::None},
        {"mounted before held and read-only",
         [](auto& s, auto&, auto&) { s.driveUse[kDestination] = {{"/mnt/a", "/mnt/b"}, true, true}; },
         CheckReason::DestinationMounted},
        {"held before read-only",
         [](auto& s, auto&, auto&) { s.driveUse[kDestination] = {{}, true, true}; },
         CheckReason::DestinationHeld},
        {"read-only", [](auto& s, auto&, auto&) { s.driveUse[kDestination].readOnly = true; },
         CheckReason::DestinationReadOnly},
        {"the source's use does not matter",
         [](auto& s, auto&, auto&) { s.driveUse[kSource] = {{"/mnt/source"}, true, true}; },
         CheckReason::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so that one row's faults cannot reach the next.
        DescribedJobChecks described = m_system;
        // Both records are rebuilt as well, because a row may change the number or the size.
        PHYSIACALMEDIA from = Drive(kSource, 4000 * 512);
        PHYSIACALMEDIA to = Drive(kDestination, 4000 * 512);
        c.describe(described, from, to);
        const CheckResult result = CheckClone(described, from, to);
        EXPECT_EQ(result.reason, c.reason);
        // A clone asks no question in these cases: a reason other than None comes with Refuse.
        EXPECT_EQ(result.verdict, c.reason == CheckReason::None ? CheckVerdict::Go : CheckVerdict::Refuse);
        if (c.reason == CheckReason::DestinationMounted) {
            // The mount points travel with the result in their original order, because the message
            // lists them.
            EXPECT_EQ(result.mountPoints, (std::vector<std::string>{"/mnt/a", "/mnt/b"}));
        }
    }
}

// Puts the values on both sides of each limit. The need is the source's 2,048,000 bytes, and a
// file about to be replaced adds its size to the free space: 2,047,000 free plus 1,000 replaced is
// just enough, while 2,047,999 free with nothing to replace leads to the question.
TEST_F(JobChecksTest, ImageTargetsAtTheirLimits)
{
    struct Case {
        const char* name;
        std::function<void(DescribedJobChecks&)> describe;
        std::string image;          // file name in the test folder
        size_t existingBytes;       // a file of that size is there already (0: none)
        CheckReason reason;
        CheckVerdict verdict;
    };
    // 250 characters plus the five of ".hvim" make 255. The row that adds one more "n" reaches 256
    // and is refused.
    const std::string longest(255 - 5, 'n');  // with ".hvim" exactly the longest name
    const Case cases[] = {
        {"room to spare", [](auto&) {}, "a.hvim", 0, CheckReason::None, CheckVerdict::Go},
        {"free space just enough", [](auto& s) { s.freeBytes = kImageBytes; }, "a.hvim", 0, CheckReason::None,
         CheckVerdict::Go},
        {"one byte short asks", [](auto& s) { s.freeBytes = kImageBytes - 1; }, "a.hvim", 0,
         CheckReason::FreeSpaceShort, CheckVerdict::Ask},
        {"the replaced file's bytes count as free", [](auto& s) { s.freeBytes = kImageBytes - 1000; }, "a.hvim", 1000,
         CheckReason::None, CheckVerdict::Go},
        {"unknown free space asks nothing", [](auto& s) { s.freeBytes.reset(); }, "a.hvim", 0, CheckReason::None,
         CheckVerdict::Go},
        {"largest file exactly the image", [](auto& s) { s.fileSystem->maxFileBytes = kImageBytes; }, "a.hvim", 0,
         CheckReason::None, CheckVerdict::Go},
        {"largest file one byte less, before the question",
         [](auto& s) {
             // No free space at all would lead to a question, but the file size limit is one byte
             // under the need. The refusal must win, as a yes to the question could not make the
             // file fit.
             s.fileSystem->maxFileBytes = kImageBytes - 1;
             s.fileSystem->type = "vfat";
             s.freeBytes = 0;
         },
         "a.hvim", 0, CheckReason::FileSystemLimit, CheckVerdict::Refuse},
        {"the longest name", [](auto&) {}, longest + ".hvim", 0, CheckReason::None, CheckVerdict::Go},
        {"a byte too long", [](auto&) {}, longest + "n.hvim", 0, CheckReason::ImageNameTooLong, CheckVerdict::Refuse},
        {"folder on the source drive",
         [](auto& s) { s.diskOfEveryPath.driveNumber = kSource; }, "a.hvim", 0, CheckReason::SameDrive,
         CheckVerdict::Refuse},
        {"the source's backing file", [](auto& s) { s.storage[kSource].filesBeneath = {kImageFile}; }, "backs.hvim", 10,
         CheckReason::ImageBacksSource, CheckVerdict::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DescribedJobChecks described = m_system;
        c.describe(described);
        // The file has to exist before the probe, which takes its size into account. Zero bytes
        // means that no file is made, so a row cannot describe an existing empty file.
        const std::string image = c.existingBytes ? File(c.image, c.existingBytes) : Path(c.image);
        // Gives the image the same identity in every row; only the row that puts this file beneath
        // the source turns it into a refusal.
        described.files[image] = kImageFile;
        const ImageTarget target = ProbeImageTarget(described, image);
        // No row describes a volume error, so a reason found below comes from CheckImageTarget and
        // not from the probe's volume notice.
        EXPECT_TRUE(target.volume.Go());
        const CheckResult result = CheckImageTarget(described, target, m_source);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.verdict, c.verdict);
        if (c.reason == CheckReason::FreeSpaceShort) {
            EXPECT_EQ(result.neededBytes, kImageBytes);
            EXPECT_EQ(result.availableBytes, kImageBytes - 1);
        }
        if (c.reason == CheckReason::FileSystemLimit) {
            EXPECT_EQ(result.limitBytes, kImageBytes - 1);
            EXPECT_EQ(result.fileSystem, "vfat");
        }
        std::error_code ignored;
        // Rows share the name "a.hvim", so a file left behind would count as replaceable space in
        // the next one. The overload with an error code does not throw when the file system
        // rejects the 256-byte name.
        fs::remove(image, ignored);
    }
}

TEST_F(JobChecksTest, TheImageTargetsFolderVolumeAndWhatIsAlreadyThere)
{
    // A folder that carries the image's own name: the path exists but cannot be written as an
    // image.
    fs::create_directory(Path("folder.hvim"));
    ImageTarget target = ProbeImageTarget(m_system, Path("folder.hvim"));
    EXPECT_EQ(CheckImageTarget(m_system, target, m_source).reason, CheckReason::ImageNotPlainFile);

    target = ProbeImageTarget(m_system, Path("missing/a.hvim"));
    const CheckResult missing = CheckImageTarget(m_system, target, m_source);
    EXPECT_EQ(missing.reason, CheckReason::ImageFolderMissing);
    // The result names the whole image path, not just the folder that is missing.
    EXPECT_EQ(missing.path, Path("missing/a.hvim"));

    // Sets two faults at once, no disk behind the volume and unknown free space. The probe reports
    // each in its own field, and CheckImageTarget still says Go, so a caller that skips those
    // fields loses both notices.
    m_system.diskOfEveryPath.error = platform::VolumeError::NotOnDisk;
    m_system.freeBytes.reset();
    target = ProbeImageTarget(m_system, Path("a.hvim"));
    EXPECT_EQ(target.volume.reason, CheckReason::ImageVolumeNotOnDisk);
    EXPECT_EQ(target.freeSpace.reason, CheckReason::FreeSpaceUnknown);
    EXPECT_TRUE(CheckImageTarget(m_system, target, m_source).Go()) << "the volume notices are the caller's";
}

// Rows with two faults fix the order again: volume not found and image on the destination both
// come before the system disk, the system disk before the size, and the destination's backing file
// before its mount points.
TEST_F(JobChecksTest, RestoreChecksInTheirOrder)
{
    struct Case {
        const char* name;
        std::function<void(DescribedJobChecks&)> describe;
        size_t imageBytes;  // 0: no image file
        // With Accept, an image on no disk passes and its drive number becomes -1; with Refuse,
        // the same image stops the job.
        OffDiskImages offDisk;
        CheckReason reason;
    };
    // Exactly the destination's size, so one byte more is already too large.
    const size_t fits = 4000 * 512;
    const Case cases[] = {
        {"nothing in the way", [](auto&) {}, fits, OffDiskImages::Refuse, CheckReason::None},
        {"no image", [](auto&) {}, 0, OffDiskImages::Refuse, CheckReason::ImageMissing},
        {"volume not found",
         [](auto& s) {
             s.diskOfEveryPath.error = platform::VolumeError::VolumeNotFound;
             s.systemDrives = {kDestination};
         },
         fits, OffDiskImages::Refuse, CheckReason::ImageVolumeNotFound},
        {"volume on no disk", [](auto& s) { s.diskOfEveryPath.error = platform::VolumeError::NotOnDisk; }, fits,
         OffDiskImages::Refuse, CheckReason::ImageVolumeNotOnDisk},
        {"volume on no disk, accepted", [](auto& s) { s.diskOfEveryPath.error = platform::VolumeError::NotOnDisk; },
         fits, OffDiskImages::Accept, CheckReason::None},
        {"image on the destination before the system disk",
         [](auto& s) {
             // The path's main disk stays 9 and the destination appears only among the other
             // drives, as when a volume spans several disks. Checking the main number alone would
             // miss it.
             s.diskOfEveryPath.otherDriveNumbers = {kDestination};
             s.systemDrives = {kDestination};
         },
         fits, OffDiskImages::Refuse, CheckReason::ImageOnDestination},
        {"system disk before the size", [](auto& s) { s.systemDrives = {kDestination}; }, fits + 1,
         OffDiskImages::Refuse, CheckReason::SystemDisk},
        {"one byte too large", [](auto&) {}, fits + 1, OffDiskImages::Refuse, CheckReason::ImageLargerThanDrive},
        {"not one whole sector", [](auto&) {}, 100, OffDiskImages::Refuse, CheckReason::ImageShorterThanSector},
        {"one byte short of a sector", [](auto&) {}, 511, OffDiskImages::Refuse, CheckReason::ImageShorterThanSector},
        {"one sector", [](auto&) {}, 512, OffDiskImages::Refuse, CheckReason::None},
        {"the destination's backing file before its use",
         [](auto& s) {
             s.storage[kDestination].filesBeneath = {kImageFile};
             s.driveUse[kDestination].mountPoints = {"/mnt"};
         },
         fits, OffDiskImages::Refuse, CheckReason::ImageBacksDestination},
        {"destination mounted", [](auto& s) { s.driveUse[kDestination].mountPoints = {"/mnt"}; }, fits,
         OffDiskImages::Refuse, CheckReason::DestinationMounted},
        {"destination read-only", [](auto& s) { s.driveUse[kDestination].readOnly = true; }, fits,
         OffDiskImages::Refuse, CheckReason::DestinationReadOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DescribedJobChecks described = m_system;
        c.describe(described);
        // All rows use one file name, so "no image" depends on the removal at the end of the row
        // before it.
        const std::string image = c.imageBytes ? File("disk.hvim", c.imageBytes) : Path("disk.hvim");
        described.files[image] = kImageFile;
        const RestoreSource restore = CheckRestore(described, image, m_destination, c.offDisk);
        EXPECT_EQ(restore.result.reason, c.reason);
        // Path, size and drive are compared only for a restore that may start; a refusal is judged
        // by its reason alone.
        if (c.reason == CheckReason::None) {
            EXPECT_EQ(restore.path, image);
            EXPECT_EQ(restore.imageBytes, static_cast<int64_t>(c.imageBytes));
            EXPECT_EQ(restore.imageDrive, c.offDisk == OffDiskImages::Accept ? -1 : kImageDisk);
        }
        // A passing restore still holds the file open here, and removing its name does not disturb
        // that. In the row without an image there is nothing to remove, which is no error.
        fs::remove(image);
    }
}

TEST_F(JobChecksTest, TheRestoredImageIsHeldFromItsChecksOnAndEndsInWholeSectors)
{
    // 1,636 bytes: three whole sectors of 512 and 100 bytes over.
    const std::string image = File("disk.hvim", 3 * 512 + 100);
    {
        // Another job writes it.
        const platform::CJobFile::Held writer = platform::CJobFile::Hold(image, platform::JobFileLock::Exclusive, false);
        ASSERT_TRUE(writer.file);
        // Both holders live in this one process, so the lock must conflict between two openings of
        // the file and not just between processes. The enclosing block then releases the writer,
        // without which the next check would be refused too.
        const RestoreSource refused = CheckRestore(m_system, image, m_destination);
        EXPECT_EQ(refused.result.reason, CheckReason::ImageInUse);
        EXPECT_EQ(refused.result.path, image);
        EXPECT_EQ(MessageFor(refused.result).text, image + " is in use by another job");
        EXPECT_EQ(refused.file, nullptr);
    }
    // Stays alive to the end of the test; its hold is what the second restore shares and what the
    // exclusive request below runs into.
    const RestoreSource restore = CheckRestore(m_system, image, m_destination);
    ASSERT_EQ(restore.result.reason, CheckReason::None);
    ASSERT_TRUE(restore.file);
    EXPECT_EQ(restore.imageBytes, 3 * 512 + 100);
    // A remainder is reported but does not refuse the restore: 1,636 - 3 * 512 = 100.
    EXPECT_EQ(restore.trailingBytes, 100);
    // Held for reading: another restore may read it too, no job may write it.
    EXPECT_EQ(CheckRestore(m_system, image, m_destination).result.reason, CheckReason::None);
    EXPECT_EQ(platform::CJobFile::Hold(image, platform::JobFileLock::Exclusive, false).state,
              platform::JobFileState::InUse);

    // A separate file, so the hold on disk.hvim has no part in this refusal.
    const RestoreSource tooShort = CheckRestore(m_system, File("tiny.hvim", 100), m_destination);
    EXPECT_EQ(MessageFor(tooShort.result).text, "The image file " + Path("tiny.hvim") +
                                                    " is shorter than one sector of the destination drive (512 bytes): "
                                                    "there is nothing to restore.");
}

// Covers the time between the checks and the opening of the file. Each row passes the checks
// first, then changes the folder or the file, and the hold must notice that the path no longer
// leads to what was probed.
TEST_F(JobChecksTest, TheImageTargetIsHeldAsTheChecksSawIt)
{
    // Must keep its ten bytes in every row: a hold that followed the planted link and emptied its
    // target would show here even if it reported a refusal.
    const std::string victim = File("victim", 10);
    struct Case {
        const char* name;
        bool existing;
        std::function<void(const std::string& image)> meanwhile;  // between the checks and the hold
        CheckReason reason;
    };
    const Case cases[] = {
        {"a new file", false, [](const std::string&) {}, CheckReason::None},
        {"an existing file", true, [](const std::string&) {}, CheckReason::None},
        {"another file renamed over it", true,
         [&](const std::string& image) {
             // Written under another name and then renamed, so the path stays valid and leads to a
             // plain file, but a different one from the file probed.
             std::ofstream(Path("other")) << "other";
             fs::rename(Path("other"), image);
         },
         CheckReason::ImageFileRefused},
        {"a link to root's file in its place", true,
         [&](const std::string& image) {
             fs::remove(image);
             fs::create_symlink(victim, image);
         },
         CheckReason::ImageNotPlainFile},
        {"a file where there was none", false, [&](const std::string& image) { std::ofstream(image) << "x"; },
         CheckReason::ImageFileRefused},
        {"its folder gone", false, [&](const std::string&) { fs::remove_all(Path("images")); },
         CheckReason::ImageFileRefused},
        {"another folder in its folder's place", false,
         [&](const std::string&) {
             // The folder's path exists again but is another directory, so comparing path names
             // would not reveal the change.
             fs::rename(Path("images"), Path("moved"));
             fs::create_directories(Path("images"));
         },
         CheckReason::ImageFileRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, since rows remove or rename the folder.
        fs::create_directories(Path("images"));
        const std::string image = Path("images/disk.hvim");
        if (c.existing)
            std::ofstream(image) << "old image";
        const ImageTarget target = ProbeImageTarget(m_system, image);
        // The checks must pass here, so that a later refusal can only come from the change made in
        // between.
        ASSERT_TRUE(CheckImageTarget(m_system, target, m_source).Go());
        c.meanwhile(image);
        const HeldImage held = HoldImageTarget(m_system, target, m_source);
        EXPECT_EQ(held.result.reason, c.reason) << held.result.detail;
        EXPECT_EQ(held.file != nullptr, c.reason == CheckReason::None);
        if (c.reason == CheckReason::None) {
            // A second job onto the same file is refused.
            const HeldImage second = HoldImageTarget(m_system, ProbeImageTarget(m_system, image), m_source);
            EXPECT_EQ(second.result.reason, c.existing ? CheckReason::ImageInUse : CheckReason::None);
        }
        std::ifstream victimFile(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victimFile), {}), std::string(10, 'x'));
        fs::remove_all(Path("images"));
        // Only the last row makes this folder; for the others the call finds nothing and does no
        // harm.
        fs::remove_all(Path("moved"));
    }

    // The source's backing file, told by the open descriptor.
    const std::string backing = File("backing.hvim", 512);
    // The real identity of the file, because the hold looks at the file it has opened and the
    // tables' invented kImageFile would not match it.
    const auto identity = platform::IdentityOfFile(backing);
    ASSERT_TRUE(identity);
    m_system.storage[kSource].filesBeneath = {*identity};
    // CheckImageTarget is not called on this target, so the refusal proves that the hold makes the
    // backing file check by itself.
    const HeldImage backs = HoldImageTarget(m_system, ProbeImageTarget(m_system, backing), m_source);
    EXPECT_EQ(backs.result.reason, CheckReason::ImageBacksSource);
}

TEST_F(JobChecksTest, EachResultHasItsMessageBox)
{
    // Refused sets no details, so the fields that the message prints are filled in by hand, as a
    // check would do.
    CheckResult mounted = CheckResult::Refused(CheckReason::DestinationMounted);
    mounted.mountPoints = {"/mnt/a", "/media/usb stick"};
    const platform::MessageBoxRequest mountedBox = MessageFor(mounted);
    EXPECT_EQ(mountedBox.caption, "Error");
    EXPECT_EQ(mountedBox.icon, MsgIcon::Error);
    // One mount point to a line, indented by four spaces; the name with a space in it must stay
    // whole.
    EXPECT_NE(mountedBox.text.find("\n    /mnt/a\n    /media/usb stick\n"), std::string::npos) << mountedBox.text;

    const platform::MessageBoxRequest systemDisk = MessageFor(CheckResult::Refused(CheckReason::SystemDisk));
    EXPECT_EQ(systemDisk.caption, "Warning");
    EXPECT_EQ(systemDisk.icon, MsgIcon::Warning);
    EXPECT_EQ(systemDisk.text, "Selected destination drive has active bootable partition.\nPlease select another "
                           "destination drive.");
    const platform::MessageBoxRequest onDestination = MessageFor(CheckResult::Refused(CheckReason::ImageOnDestination));
    EXPECT_EQ(onDestination.caption, "Information");
    EXPECT_EQ(onDestination.icon, MsgIcon::Information);

    CheckResult shortSpace = CheckResult::Of(CheckVerdict::Ask, CheckReason::FreeSpaceShort);
    // The 64-bit type is needed before the shift, as 8 << 30 does not fit an int. This is 8 * 2^30
    // bytes, shown as "8.00 GB".
    shortSpace.neededBytes = int64_t{8} << 30;
    // 3 * 2^29 is 1.5 * 2^30 bytes, shown as "1.50 GB".
    shortSpace.availableBytes = int64_t{3} << 29;
    const platform::MessageBoxRequest question = MessageFor(shortSpace);
    EXPECT_EQ(question.caption, "Confirmation");
    EXPECT_EQ(question.buttons, MsgButtons::YesNo);
    EXPECT_EQ(question.icon, MsgIcon::Question);
    EXPECT_NE(question.text.find("takes up to 8.00 GB, but only 1.50 GB is free"), std::string::npos) << question.text;
}

// Links are followed even when the final file does not exist yet, because the checks must judge
// the folder and disk that will receive the data, not those of the link.
TEST_F(JobChecksTest, TheImagePathIsFollowedThroughItsLinks)
{
    fs::create_directory(Path("real"));
    fs::create_directory_symlink(Path("real"), Path("folder-link"));
    // A relative target counts from the folder that holds the link, not from the working
    // directory.
    fs::create_symlink("real/not-yet.hvim", Path("dangling.hvim"));             // relative, to a file not made yet
    fs::create_symlink(Path("dangling.hvim"), Path("chain.hvim"));              // a link to that link
    fs::create_symlink("../real/x.hvim", Path("real/up.hvim"));                // relative through ".."
    // A link may be made before its target exists, which is what allows two links to point at each
    // other.
    fs::create_symlink(Path("loop-b.hvim"), Path("loop-a.hvim"));
    fs::create_symlink(Path("loop-a.hvim"), Path("loop-b.hvim"));
    // The temporary folder may itself lie below a link, so the expected paths start from its
    // canonical form.
    const std::string real = fs::canonical(Path("real")).string();

    EXPECT_EQ(ResolveImagePath(Path("plain.hvim")), fs::canonical(Path("")).string() + "/plain.hvim");
    EXPECT_EQ(ResolveImagePath(Path("dangling.hvim")), real + "/not-yet.hvim");
    EXPECT_EQ(ResolveImagePath(Path("chain.hvim")), real + "/not-yet.hvim");
    EXPECT_EQ(ResolveImagePath(Path("folder-link/a.hvim")), real + "/a.hvim");
    // Two kinds of link in one path: folder-link leads to real, and up.hvim there leads to
    // "../real/x.hvim", which comes back to real/x.hvim.
    EXPECT_EQ(ResolveImagePath(Path("folder-link/up.hvim")), real + "/x.hvim");
    EXPECT_EQ(ResolveImagePath(Path("loop-a.hvim")), std::nullopt);

    // The probe measures the folder the file really goes to.
    const ImageTarget target = ProbeImageTarget(m_system, Path("chain.hvim"));
    EXPECT_TRUE(target.resolved);
    EXPECT_EQ(target.path, real + "/not-yet.hvim");
    EXPECT_EQ(target.folder, real);
    // The links exist but the file at their end does not, so nothing counts as being replaced.
    EXPECT_FALSE(target.exists);
    // A loop resolves to no path, and the check reports it with the same reason as a missing
    // folder.
    EXPECT_EQ(CheckImageTarget(m_system, ProbeImageTarget(m_system, Path("loop-a.hvim")), m_source).reason,
              CheckReason::ImageFolderMissing);
}
