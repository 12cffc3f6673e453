// SPDX-License-Identifier: GPL-3.0-or-later
// Setting a job up: refused jobs and their boxes, and the reopening of handles after a drive
// came back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/CloneDiskCore.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoKind;
using platform::IoError;
using platform::MsgIcon;

namespace {

// A shown message box reduced to what the tests compare. The icon defaults to None, so an expected
// box written with two strings also demands that no icon was set.
struct Box {
    std::string caption;
    std::string text;
    MsgIcon icon = MsgIcon::None;
    bool operator==(const Box&) const = default;
};

// Lets a failed comparison print the boxes as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Box& box)
{
    return out << "[" << box.caption << "] \"" << box.text << "\" icon " << static_cast<int>(box.icon);
}

// Keeps the order in which the boxes were shown, so comparing the vectors checks order and number
// as well as wording.
std::vector<Box> BoxesOf(const RecordingMessageBox& boxes)
{
    std::vector<Box> result;
    for (const auto& request : boxes.Shown())
        result.push_back(Box{request.caption, request.text, request.icon});
    return result;
}

// A clone of drive 1 onto drive 2 that each case spoils in its own way.
struct JobSpoiler {
    FakeDeviceIo& io;
    PHYSIACALMEDIA& source;
    PHYSIACALMEDIA& destination;
    // A reference to the test's own flag: clearing it makes the test pass a null destination to
    // the engine, which no change to the record could do.
    bool& withDestination;
};

struct RefusalCase {
    const char* name;
    // Runs after the valid job is made and before the engine is built, so it may alter the records
    // as well as the fake drives behind them.
    std::function<void(JobSpoiler&)> spoil;
    JobRefusal refusal;
    // The boxes expected, in order. An empty list means the job is refused silently, as in the two
    // Consistency cases.
    std::vector<Box> boxes;
};

const Box kRecordsFailed{"Error", "Copying disk information failed"};
const Box kLayoutFailed{"Error", "Failed to use the sector sizes of source and destination", MsgIcon::Error};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each case starts from a clone job that is valid but for one spoiled detail. The constructor has
// to refuse it with the right cause and boxes, and Run must then do nothing.
TEST_P(RefusalTest, AJobThatCannotStartIsRefusedAndInert)
{
    const RefusalCase& c = GetParam();
    FakeDeviceIo io;
    // The engine is not handed this recorder, yet its constructor already shows boxes, so the
    // recorder has to exist before the engine does.
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    DriveJob job = MakeCloneJob(io, 126 * 512, 126 * 512);
    bool withDestination = true;
    JobSpoiler spoiler{io, job.sourceRecord, job.destinationRecord, withDestination};
    c.spoil(spoiler);

    CCloneDiskCore engine(job.sourceRecord, withDestination ? &job.destinationRecord : nullptr, receiver, 1, io);
    EXPECT_TRUE(engine.IsRefused());
    EXPECT_EQ(engine.Refusal(), c.refusal);
    // Checked before Run, so these boxes all come from the construction.
    EXPECT_EQ(BoxesOf(boxes), c.boxes);

    // Taken after the construction, so the comparison below covers Run alone. The call counts also
    // take in what the constructor did.
    const auto destinationBefore = job.destination->Contents();
    EXPECT_EQ(engine.Run(), 0);
    EXPECT_TRUE(receiver.messages.empty()) << Describe(receiver.messages);
    EXPECT_EQ(job.source->CountCalls(IoKind::Read), 0u);
    EXPECT_EQ(job.source->CountCalls(IoKind::Write) + job.destination->CountCalls(IoKind::Write), 0u);
    EXPECT_EQ(job.destination->Contents(), destinationBefore);
    // The engine is still alive here, so its destructor can't be what closed the handles. This
    // matters for late refusals such as DestinationNotWritable, where the source comes first.
    EXPECT_EQ(job.source->OpenHandles() + job.destination->OpenHandles(), 0) << "a refused job holds no device";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusalTest,
    ::testing::Values(
        RefusalCase{"SameDriveTwice", [](JobSpoiler& s) { s.destination.DriveNumber = s.source.DriveNumber; },
                    JobRefusal::Records,
                    {{"ERROR", "Source and Destination are same", MsgIcon::Error}, kRecordsFailed}},
        RefusalCase{"ModesDiffer", [](JobSpoiler& s) { s.destination.JobMode = kJobCreateImage; }, JobRefusal::Records,
                    {kRecordsFailed}},
        RefusalCase{"CloneWithoutDestination", [](JobSpoiler& s) { s.withDestination = false; }, JobRefusal::Records,
                    {kRecordsFailed}},
        RefusalCase{"ImagePathOnAClone", [](JobSpoiler& s) { s.source.ImagePath = "/x.hvim"; },
                    JobRefusal::Consistency, {}},
        RefusalCase{"ImageCreationWithoutPath",
                    [](JobSpoiler& s) { s.source.JobMode = s.destination.JobMode = kJobCreateImage; },
                    JobRefusal::Consistency, {}},
        RefusalCase{"ZeroSectorSize", [](JobSpoiler& s) { s.source.BytesPerSector = s.destination.BytesPerSector = "0"; },
                    JobRefusal::Layout, {kLayoutFailed}},
        RefusalCase{"SectorSizesTooFarApartForABlock", [](JobSpoiler& s) { s.destination.BytesPerSector = "1048576"; },
                    JobRefusal::Layout, {kLayoutFailed}},
        RefusalCase{"BlockTooLargeForItsField",
                    [](JobSpoiler& s) { s.source.BytesPerSector = s.destination.BytesPerSector = "2147483648"; },
                    JobRefusal::Buffers, {{"Error", "Failed to Create buffer", MsgIcon::Error}}},
        RefusalCase{"SourceDriveMissing", [](JobSpoiler& s) { s.source.DriveNumber = 7; }, JobRefusal::OpenError,
                    {{"Error", "Failed to create Source handle"}, {"Error", "failed with error 2: fake error 2"}}},
        RefusalCase{"SourceDriveMissingWithoutErrorText",
                    [](JobSpoiler& s) {
                        // The same missing drive as in the case before, but with the text of error
                        // 2 replaced: one more box then appears between the two.
                        s.source.DriveNumber = 7;
                        s.io.SetErrorText(2, "");
                    },
                    JobRefusal::OpenError,
                    {{"Error", "Failed to create Source handle"},
                     {"Error", "Format String Failed", MsgIcon::Error},
                     {"Error", "failed with error 2: "}}},
        RefusalCase{"SourceGeometryFails", [](JobSpoiler& s) { s.io.Drive(1)->SetGeometryFails(true); },
                    JobRefusal::Geometry, {{"Error", "Device control  for source failed", MsgIcon::Error}}},
        RefusalCase{"DestinationDriveMissing", [](JobSpoiler& s) { s.destination.DriveNumber = 9; }, JobRefusal::Geometry,
                    {{"ERROR", "Failed to create the destination drive "}}},
        RefusalCase{"DestinationGeometryFails", [](JobSpoiler& s) { s.io.Drive(2)->SetGeometryFails(true); },
                    JobRefusal::Geometry, {{"Error", "Device control  for destination failed", MsgIcon::Error}}},
        RefusalCase{"RestoreImageMissing",
                    [](JobSpoiler& s) {
                        // Both records get the mode, since differing modes would be refused
                        // earlier as Records. With the path set as well, the job passes the
                        // consistency check and fails only when the image is opened.
                        s.source.JobMode = s.destination.JobMode = kJobRestoreImage;
                        s.source.ImagePath = "/nowhere.hvim";
                        s.source.ImageSize = 512 * 10;
                    },
                    JobRefusal::SourceOpen,
                    {{"Error", "Invlaid Handle in Source", MsgIcon::Error},
                     {"Error", "CCloneDiskCore creating source handle failed", MsgIcon::Error}}},
        RefusalCase{"DestinationNotWritable",
                    [](JobSpoiler& s) {
                        // Only opens for writing fail, so the destination's geometry can still be
                        // read and the refusal falls on DestinationOpen rather than Geometry.
                        s.io.Drive(2)->SetOpenFailure(IoError::Failed, 16, FakeDisk::OpenScope::WriteOpens);
                    },
                    JobRefusal::DestinationOpen,
                    {{"Mirrorwell", "Invalid Handle in Destination"},
                     {"Error", "CCloneDiskCore  create destination handle failed", MsgIcon::Error}}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(JobConsistency, ImagePathsMustFitTheMode)
{
    struct Case {
        int32_t mode;
        const char* sourcePath;
        const char* destinationPath;
        bool withDestination;
        int expected;
    };
    // Each mode fixes which side may carry a path. A clone with "/i" on the destination gives 0,
    // while creating an image with the same paths gives 1. A surface scan passes with a source
    // path and no destination, and mode 0 is refused.
    const Case cases[] = {
        {kJobClone, "", "", true, 1},           {kJobClone, "", "/i", true, 0},
        {kJobCreateImage, "", "/i", true, 1},   {kJobCreateImage, "/i", "/i", true, 0},
        {kJobRestoreImage, "/i", "", true, 1},  {kJobRestoreImage, "", "", true, 0},
        {kJobSurfaceScan, "/any", "", false, 1}, {kJobClone, "", "", false, 0},
        {0, "", "", true, 0},
    };
    for (const Case& c : cases) {
        PHYSIACALMEDIA source, destination;
        // One mode for both records, so that the paths and the missing destination alone decide
        // the answer.
        source.JobMode = destination.JobMode = c.mode;
        source.ImagePath = c.sourcePath;
        destination.ImagePath = c.destinationPath;
        EXPECT_EQ(CCloneDiskCore::CheckJobConsistency(source, c.withDestination ? &destination : nullptr), c.expected)
            << "mode " << c.mode << " source \"" << c.sourcePath << "\" destination \"" << c.destinationPath << "\"";
    }
}

// ---------------------------------------------------------------------------------------

class ReopenTest : public ::testing::Test {
protected:
    // The engines are locals of the tests, so they are destroyed before the devices, the recorder
    // and the receiver they were built with.
    FakeDeviceIo m_io;
    RecordingMessageBox m_boxes;
    RecordingReceiver m_receiver;
};

TEST_F(ReopenTest, AnImageIsReopenedWithoutTruncationAndTheOldHandleIsClosed)
{
    FakeDisk& source = m_io.AddDrive(1, 126 * 512);
    source.FillPattern(1);
    FakeDisk& imageDisk = m_io.AddDrive(2, 1000 * 512);
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(imageDisk);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
    destinationRecord.ImagePath = "/mnt/usb/a.hvim";
    CCloneDiskCore engine(sourceRecord, &destinationRecord, m_receiver, 0, m_io);
    ASSERT_FALSE(engine.IsRefused());
    // The image exists before Run is called: the constructor has already created it.
    FakeDisk* image = m_io.Image("/mnt/usb/a.hvim");
    ASSERT_NE(image, nullptr);

    const std::vector<uint8_t> data(1024, 0x5a);
    ASSERT_EQ(engine.WriteSectors(0, data.data(), 1024), 1);
    // This flag chooses how the image is opened and the next one asks for the reopening. Without
    // it the two sectors just written could be truncated away. A successful reopen clears both.
    engine.OpenExistingImage = 1;
    engine.ReopenDestination = 1;
    EXPECT_EQ(engine.ReopenHandles(), 1);
    EXPECT_EQ(engine.ReopenDestination.load(), 0);
    EXPECT_EQ(engine.OpenExistingImage.load(), 0);
    EXPECT_EQ(m_io.Opens().back().mode, platform::ImageOpen::OpenExisting);
    EXPECT_EQ(image->Contents(), data) << "the part already written is kept";
    EXPECT_EQ(image->OpenHandles(), 1) << "the replaced handle is closed";
    // Sector 2 starts at byte 1024, right behind the kept data, so 512 more bytes make 1536. This
    // shows that the new handle can write.
    ASSERT_EQ(engine.WriteSectors(2, data.data(), 512), 1);
    EXPECT_EQ(image->SizeBytes(), 1536u);
}

// An image file on a volume that lies on no drive (tmpfs, a network share) comes with a record
// of no drive number: the job asks no drive for it and copies all the same, both ways.
TEST_F(ReopenTest, AnImageSideWithoutADriveIsNotProbed)
{
    FakeDisk& drive = m_io.AddDrive(1, 126 * 512);
    drive.FillPattern(3);
    PHYSIACALMEDIA driveRecord = devicedouble::DriveRecord(drive);
    // Filled in by hand because no fake drive stands behind the volume. The same record serves as
    // the destination first and as the source afterwards.
    PHYSIACALMEDIA volume;
    volume.DriveName = "tmpfs";
    volume.Size = std::to_string(1 << 20);
    volume.BytesPerSector = "512";
    volume.DriveNumber = -1;
    volume.ImagePath = "/dev/shm/a.hvim";
    driveRecord.JobMode = volume.JobMode = kJobCreateImage;
    {
        // The block ends the first engine before the image it wrote is inspected and then read by
        // the restore.
        CCloneDiskCore engine(driveRecord, &volume, m_receiver, 0, m_io);
        ASSERT_FALSE(engine.IsRefused()) << m_boxes.Texts();
        EXPECT_EQ(engine.Run(), 1);
    }
    ASSERT_NE(m_io.Image("/dev/shm/a.hvim"), nullptr);
    EXPECT_EQ(m_io.Image("/dev/shm/a.hvim")->Contents(), drive.Contents());

    FakeDisk& target = m_io.AddDrive(2, 126 * 512);
    PHYSIACALMEDIA targetRecord = devicedouble::DriveRecord(target);
    // The image holds 126 sectors of 512 bytes, 64512 in all. That is 15.75 blocks of 4096, so a
    // restore counting in the volume's sector size would not come out even.
    volume.ImageSize = 126 * 512;
    volume.BytesPerSector = "4096";  // the volume's own, which the restore does not use
    volume.JobMode = targetRecord.JobMode = kJobRestoreImage;
    {
        CCloneDiskCore engine(volume, &targetRecord, m_receiver, 0, m_io);
        ASSERT_FALSE(engine.IsRefused()) << m_boxes.Texts();
        EXPECT_EQ(engine.Run(), 1);
    }
    EXPECT_EQ(target.Contents(), drive.Contents());
    // Covers both runs: neither the creation nor the restore may complain about the missing drive.
    EXPECT_EQ(m_boxes.Count(), 0u) << m_boxes.Texts();
}

TEST_F(ReopenTest, AFailedReopenKeepsItsFlagAndALaterOneTakesTheDrivesNewNumber)
{
    DriveJob job = MakeCloneJob(m_io, 126 * 512, 126 * 512);
    CCloneDiskCore engine(job.sourceRecord, &job.destinationRecord, m_receiver, 0, m_io);
    ASSERT_FALSE(engine.IsRefused());
    // Done after the engine has opened the drive, so the construction succeeds and the reopen is
    // the first to fail.
    job.source->Unplug();

    engine.ReopenSource = 1;
    EXPECT_EQ(engine.ReopenHandles(), 0);
    // The flag stays set after the failure, which is why the second ReopenHandles below needs no
    // new request.
    EXPECT_EQ(engine.ReopenSource.load(), 1);
    EXPECT_EQ(BoxesOf(m_boxes), (std::vector<Box>{{"Error", "Invlaid Handle in Source", MsgIcon::Error}}));
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(engine.ReadSectors(0, sector.data(), 512), 0) << "no handle: the read fails";
    EXPECT_TRUE(m_receiver.messages.empty()) << "a missing handle is not an unplug wait";

    // The drive comes back under another number.
    FakeDisk& back = m_io.AddDrive(5, 126 * 512);
    // The returning drive is a separate fake disk, so it needs the old contents for the sector
    // comparison at the end to hold.
    back.SetContents(job.source->Contents());
    // Tells the engine the new number, 5. Without this the retry would go on looking for drive 1.
    engine.CopySourceRecord(devicedouble::DriveRecord(back));
    EXPECT_EQ(engine.ReopenHandles(), 1);
    EXPECT_EQ(engine.ReopenSource.load(), 0);
    EXPECT_EQ(engine.SourceDevicePath, "\\\\.\\PHYSICALDRIVE5");
    // Sector 1 covers bytes 512 to 1023. Reading it proves that the new handle works and reaches
    // the right offset.
    EXPECT_EQ(engine.ReadSectors(1, sector.data(), 512), 1);
    EXPECT_EQ(sector, job.source->Sector(1));
}

}  // namespace
