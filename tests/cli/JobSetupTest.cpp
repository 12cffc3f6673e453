// SPDX-License-Identifier: GPL-3.0-or-later
// The job set-up's checks and records, on a described system: which drives exist, how large
// they are, which disk holds which folder and which disk runs the system.
#include "cli/Confirmation.h"
#include "cli/JobSetup.h"

#include "platform/MessageBox.h"
#include "tests/support/common/DescribedJobChecks.h"
#include "tests/support/common/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include "tests/support/common/TestFolder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs PrepareJob against a made-up machine, compares the message texts and the job it returns,
// and feeds accepted jobs to NeedsConfirmation and ConfirmationText. A test adjusts the shared
// m_system where needed, for example its drive sizes, its system drives or the disk said to hold a
// path, then passes it in together with a CliOptions. A refusal is an empty optional plus a text
// in m_boxes, so the box is cleared before the texts of a further job are compared. Image files
// are real files in a temporary folder, while drives exist just as numbers and sizes in a map.
constexpr int kImageDisk = 9;   // holds the test's temporary folder
constexpr int kSystemDisk = 1;

using mwtest::RecordingMessageBox;

// Both overrides answer from driveSizes, so adding an entry to that map is enough to attach
// another drive, as the clone confirmation test does with 5 and 6.
class FakeSystem final : public mwtest::DescribedJobChecksFor<ISetupSystem> {
public:
    FakeSystem()
    {
        // These three fields are inherited. By default disk 1 runs the system and paths lie on
        // disk 9, which keeps disks 2 to 4 free of both guards until a test changes a field.
        systemDrives = {kSystemDisk};
        diskOfEveryPath = {platform::VolumeError::None, kImageDisk, {}};
        freeBytes = 123456789;
    }
    // Sizes in bytes. Drives 2 and 3 are equal at 2,048,000 bytes and drive 4 is one 512-byte
    // sector short of that, so the size checks are tested right at their limit.
    std::map<int, int64_t> driveSizes{{kSystemDisk, 8000 * 512}, {2, 4000 * 512}, {3, 4000 * 512}, {4, 3999 * 512},
                                      {kImageDisk, 100000 * 512}};

    // Turns "/dev/disk2" into 2. "/dev/sdz" fails on the prefix and "/dev/disk7" parses but is not
    // in the map; both give nullopt. Digits must follow the prefix, because std::stoi throws when
    // it finds no number.
    std::optional<int> ResolveDrive(const std::string& argument) override
    {
        const std::string prefix = "/dev/disk";
        if (!argument.starts_with(prefix))
            return std::nullopt;
        const int number = std::stoi(argument.substr(prefix.size()));
        return driveSizes.count(number) ? std::optional<int>(number) : std::nullopt;
    }
    DriveRecordResult DriveRecord(int driveNumber) override
    {
        if (!driveSizes.count(driveNumber))
            return {nullptr, "no drive " + std::to_string(driveNumber)};
        // The number is known to be in the map here, so the operator[] below reads a size and
        // cannot insert an empty drive. Model and SerialNumber are not filled in; a test that
        // needs them sets them on the finished job.
        auto record = std::make_unique<PHYSIACALMEDIA>();
        record->DriveNumber = driveNumber;
        record->DriveName = "Drive #  " + std::to_string(driveNumber);
        record->Size = std::to_string(driveSizes[driveNumber]);
        record->BytesPerSector = "512";
        return {std::move(record), {}};
    }
};

class JobSetupTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder.Path(name); }
    std::string Image(const std::string& name, size_t bytes) const
    {
        // The stream is a temporary that is closed at the end of this statement, so the file has
        // its full size on disk before the path is handed out.
        std::ofstream(Path(name), std::ios::binary) << std::string(bytes, 'x');
        return Path(name);
    }

    // Leaves the other option fields at their defaults, so a test states just the command and its
    // two ends.
    static CliOptions Options(CliCommand command, std::string source, std::string destination = "")
    {
        CliOptions options;
        options.command = command;
        options.source = std::move(source);
        options.destination = std::move(destination);
        return options;
    }

    FakeSystem m_system;
    // PrepareJob is not handed this object, yet its messages are read from here. They add up until
    // Clear is called.
    RecordingMessageBox m_boxes;

private:
    mwtest::TestFolder m_folder{"mw-jobsetup"};
};

}  // namespace

TEST_F(JobSetupTest, CloneIsRefusedOntoItselfASmallerDriveOrTheSystemDisk)
{
    struct Case {
        const char* source;
        const char* destination;
        const char* message;  // empty: the job is set up
    };
    // Apart from the pair of equal disks, each refused row breaks a single rule. Disk 1 holds 8000
    // sectors against the 4000 of disk 2, so its refusal cannot come from the size check.
    const Case cases[] = {
        {"/dev/disk2", "/dev/disk2", "Error: Source and Destination are same\n"},
        {"/dev/disk2", "/dev/disk4", "Error: Destination drive is smaller than the source drive\n"},
        {"/dev/disk2", "/dev/disk1",  // the system disk is large enough, but never written
         "Warning: Selected destination drive has active bootable partition.\nPlease select another destination drive.\n"},
        {"/dev/disk2", "/dev/disk7", "Error: /dev/disk7 is not an attached whole disk\n"},
        {"/dev/sdz", "/dev/disk3", "Error: /dev/sdz is not an attached whole disk\n"},
        {"/dev/disk2", "/dev/disk3", ""},  // equal sizes are fine
        {"/dev/disk1", "/dev/disk9", ""},  // the system disk may be read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        // Without this, the text of an earlier refused pair would still be there when the next
        // pair is compared.
        m_boxes.Clear();
        const auto job = PrepareJob(Options(CliCommand::Clone, c.source, c.destination), m_system);
        EXPECT_EQ(m_boxes.Texts(), c.message);
        // Ties the two results together: a job comes back exactly when no message was expected.
        EXPECT_EQ(job.has_value(), std::string(c.message).empty());
        if (!job)
            continue;
        EXPECT_EQ(job->mode, kJobClone);
        // A clone involves no image file, so both records carry the job mode and an empty
        // ImagePath.
        for (const PHYSIACALMEDIA* record : {job->source.get(), job->destination.get()}) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->JobMode, kJobClone);
            EXPECT_EQ(record->ImagePath, "");
        }
    }
}

// A file system on RAID or a volume group lies on several disks: each of them is guarded.
TEST_F(JobSetupTest, EveryDiskUnderAFileSystemCountsForTheSystemAndImageChecks)
{
    // Disk 3 is an accepted destination in the clone test above; being listed second among the
    // system drives is what makes it refused here.
    m_system.systemDrives = {kSystemDisk, 3};
    EXPECT_FALSE(PrepareJob(Options(CliCommand::Clone, "/dev/disk2", "/dev/disk3"), m_system).has_value());
    EXPECT_EQ(m_boxes.Texts(),
              "Warning: Selected destination drive has active bootable partition.\nPlease select another destination drive.\n");

    m_boxes.Clear();
    const std::string image = Image("disk.hvim", 4000 * 512);
    // The image's main disk stays 9 and disk 2 appears just in the additional list. The image also
    // fits disk 2 exactly, so the refusal has to come from reading that list.
    m_system.diskOfEveryPath.otherDriveNumbers = {2};
    EXPECT_FALSE(PrepareJob(Options(CliCommand::RestoreImage, image, "/dev/disk2"), m_system).has_value());
    EXPECT_EQ(m_boxes.Texts(),
              "Information: Source image file exist in the selected destination drive. Please select a different "
              "destination drive\n");
}

TEST_F(JobSetupTest, ImageCreationTargetsTheDiskOfTheFolderWithTheFilesPathAndFreeSpace)
{
    // The destination is typed without an extension; the record is expected to carry the completed
    // name, disk2.hvim.
    const auto job = PrepareJob(Options(CliCommand::CreateImage, "/dev/disk2", Path("disk2")), m_system);
    ASSERT_TRUE(job.has_value()) << m_boxes.Texts();
    EXPECT_EQ(job->mode, kJobCreateImage);
    EXPECT_EQ(job->source->DriveNumber, 2);
    EXPECT_EQ(job->source->JobMode, kJobCreateImage);
    EXPECT_EQ(job->source->ImagePath, "");
    EXPECT_EQ(job->destination->DriveNumber, kImageDisk);
    EXPECT_EQ(job->destination->JobMode, kJobCreateImage);
    EXPECT_EQ(job->destination->ImagePath, Path("disk2.hvim"));
    EXPECT_EQ(job->destination->FreeSpace, 123456789);
    EXPECT_TRUE(m_boxes.Shown().empty());

    // A new image file asks nothing; its rows are still those of the image to create.
    EXPECT_FALSE(NeedsConfirmation(*job));
    const std::string text = ConfirmationText(*job);
    EXPECT_NE(text.find("Path                " + Path("disk2.hvim") + "\n"), std::string::npos) << text;
    // 123456789 bytes divided by 1048576 is 117.737..., shown with two decimals as 117.74 MB.
    EXPECT_NE(text.find("Free Space          117.74 MB\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("overwrite"), std::string::npos) << text;
    EXPECT_NE(text.find("Do you want to create this image file?"), std::string::npos);

    // A free space that cannot be read is shown and taken as 0.
    m_system.freeBytes.reset();
    m_boxes.Clear();
    const auto noFreeSpace = PrepareJob(Options(CliCommand::CreateImage, "/dev/disk2", Path("x.HVIM")), m_system);
    ASSERT_TRUE(noFreeSpace.has_value());
    EXPECT_EQ(noFreeSpace->destination->FreeSpace, 0);
    // The extension is recognised whatever its case: x.HVIM stays as typed and does not become
    // x.HVIM.hvim.
    EXPECT_EQ(noFreeSpace->destination->ImagePath, Path("x.HVIM"));
    EXPECT_EQ(m_boxes.Texts(), "Error: GetFreeDiskSpace Failed\n");
}

TEST_F(JobSetupTest, ImageCreationOverAnExistingFileMustBeConfirmed)
{
    const std::string existing = Image("backup.hvim", 512);
    // The name is typed as "backup" while the file on disk is backup.hvim, so the check for an
    // existing file has to use the completed name.
    const auto job = PrepareJob(Options(CliCommand::CreateImage, "/dev/disk2", Path("backup")), m_system);
    ASSERT_TRUE(job.has_value()) << m_boxes.Texts();
    EXPECT_EQ(job->destination->ImagePath, existing);
    EXPECT_TRUE(NeedsConfirmation(*job)) << "the job truncates the file when it starts";
    const std::string text = ConfirmationText(*job);
    EXPECT_NE(text.find(existing + " exists already: this image replaces its content.\n"
                        "Do you want to create this image file?\n"),
              std::string::npos)
        << text;
    // Still the 512 bytes written above: asking for confirmation would be pointless if preparing
    // the job had already emptied the file.
    EXPECT_EQ(fs::file_size(existing), 512u) << "setting the job up leaves the file alone";
}

TEST_F(JobSetupTest, ImageCreationIsRefusedWithoutAUsableFolderOrPlainFile)
{
    // A directory that bears the completed name. Typing "taken" must therefore be refused even
    // though nothing called just "taken" exists.
    fs::create_directory(Path("taken.hvim"));
    struct Case {
        std::string typed;
        platform::VolumeError volume;
        std::string message;
    };
    // The path errors quote what was typed, while the refusal of the directory quotes the name
    // with .hvim added. The last two rows use a good path and fail through the volume error alone.
    const Case cases[] = {
        {"", platform::VolumeError::None, "Error: Enter destination path\n"},
        {Path("missing/disk"), platform::VolumeError::None,
         "Error: " + Path("missing/disk") + "\nPath does not exist\nPlease verify or enter the correct path\n"},
        {Path("folder/"), platform::VolumeError::None,
         "Error: " + Path("folder/") + "\nPath does not exist\nPlease verify or enter the correct path\n"},
        {Path("taken"), platform::VolumeError::None,
         "Error: " + Path("taken.hvim") + " is not a regular file; an image file is never written over anything else\n"},
        {Path("disk"), platform::VolumeError::VolumeNotFound, "Error: Invalid file handle\n"},
        {Path("disk"), platform::VolumeError::NotOnDisk, "Error: Device I/O request failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        m_boxes.Clear();
        // Just the error changes from row to row; the disk number stays at 9, so a row with None
        // behaves like the default system.
        m_system.diskOfEveryPath.error = c.volume;
        EXPECT_FALSE(PrepareJob(Options(CliCommand::CreateImage, "/dev/disk2", c.typed), m_system).has_value());
        EXPECT_EQ(m_boxes.Texts(), c.message);
    }
}

TEST_F(JobSetupTest, RestoreChecksInTheOrderOfThePage)
{
    // 4000 * 512 is 2,048,000 bytes: an exact fit for disks 2 and 3 and one sector too many for
    // disk 4.
    const std::string image = Image("disk.hvim", 4000 * 512);
    fs::create_directory(Path("folder.hvim"));
    struct Case {
        std::string image;
        const char* destination;
        int imageDisk;
        std::string message;
    };
    // The missing image gives a message whose path line is blank, unlike image creation, which
    // quotes the path. folder.hvim exists and so gets past that check, then fails later because it
    // is no file that can be opened.
    const Case cases[] = {
        {Path("none.hvim"), "/dev/disk2", kImageDisk, "Error: \nPath does not exist\nPlease verify or enter the correct path\n"},
        {image, "/dev/disk2", 2,
         "Information: Source image file exist in the selected destination drive. Please select a different destination drive\n"},
        {image, "/dev/disk1", kImageDisk,
         "Warning: Selected destination drive has active bootable partition.\nPlease select another destination drive.\n"},
        {Path("folder.hvim"), "/dev/disk2", kImageDisk, "Error: Failed to Create Destination file Handle\n"},
        {image, "/dev/disk4", kImageDisk, "Information: Source file size is larger than destination drive\n"},
        {image, "/dev/disk3", kImageDisk, ""},  // exactly as large as the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + " -> " + c.destination);
        m_boxes.Clear();
        // Moves the image to the disk named in the row. With 2 here and /dev/disk2 as destination,
        // the restore would overwrite its own source.
        m_system.diskOfEveryPath.driveNumber = c.imageDisk;
        const auto job = PrepareJob(Options(CliCommand::RestoreImage, c.image, c.destination), m_system);
        EXPECT_EQ(m_boxes.Texts(), c.message);
        EXPECT_EQ(job.has_value(), c.message.empty());
    }

    // Set again so that the checks below do not depend on which row comes last in the table.
    m_system.diskOfEveryPath.driveNumber = kImageDisk;
    const auto job = PrepareJob(Options(CliCommand::RestoreImage, image, "/dev/disk3"), m_system);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->mode, kJobRestoreImage);
    // The source record is the disk that holds the image, carrying its path and size.
    EXPECT_EQ(job->source->DriveNumber, kImageDisk);
    EXPECT_EQ(job->source->ImagePath, image);
    EXPECT_EQ(job->source->ImageSize, 4000 * 512);
    EXPECT_EQ(job->source->JobMode, kJobRestoreImage);
    EXPECT_EQ(job->destination->DriveNumber, 3);
    EXPECT_EQ(job->destination->ImagePath, "");
    EXPECT_EQ(job->destination->JobMode, kJobRestoreImage);

    // Unlike creating a new image file, a restore always writes over a drive, so the question is
    // due without any file being in the way.
    EXPECT_TRUE(NeedsConfirmation(*job));
    const std::string text = ConfirmationText(*job);
    EXPECT_NE(text.find("Path                " + image + "\n"), std::string::npos) << text;
    // 2,048,000 / 1,048,576 is 1.953..., shown as 1.95 MB.
    EXPECT_NE(text.find("Image size          1.95 MB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Drive               Drive #  3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("This writing operation will overwrite existing data on the destination drive.\n"
                        "Do you want to restore this image file?\n"),
              std::string::npos)
        << text;
}

TEST_F(JobSetupTest, CloneConfirmationShowsBothDrivesAndTheWarning)
{
    // 500107862016 / 1073741824 is 465.76 when rounded, the GB figure expected for both drives
    // below.
    m_system.driveSizes[5] = 500107862016;
    m_system.driveSizes[6] = 500107862016;
    const auto job = PrepareJob(Options(CliCommand::Clone, "/dev/disk5", "/dev/disk6"), m_system);
    ASSERT_TRUE(job.has_value());
    // The job is const, but that covers its pointers and not the records they lead to, so these
    // can still be filled in. The destination is left without a model and serial number to show
    // that empty values keep their rows.
    job->source->Model = "FastDisk 1";
    job->source->SerialNumber = "S3R1AL";
    // Compares the whole text, so spacing counts: labels are padded to 20 columns, and an empty
    // value leaves the padding at the end of its line.
    EXPECT_EQ(ConfirmationText(*job),
              "Important Information\n"
              "\n"
              "Source Information\n"
              "  Type                Information\n"
              "  Drive               Drive #  5\n"
              "  Model               FastDisk 1\n"
              "  Size                465.76 GB\n"
              "  Serial No           S3R1AL\n"
              "\n"
              "Destination Information\n"
              "  Type                Information\n"
              "  Drive               Drive #  6\n"
              "  Model               \n"
              "  Size                465.76 GB\n"
              "  Serial No           \n"
              "\n"
              "This writing operation will overwrite existing data on the destination drive.\n"
              "Do you want to clone this drive?\n");
}
