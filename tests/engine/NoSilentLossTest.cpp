// A job that ends with WM_JOB_FINISHED and neither a bad sector nor a write error must have
// put every byte of the source on the destination. These cases leave bytes behind without a
// word today; they are disabled until the copy loop copies (or reports) them.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>

#include "engine/CloneDiskCore.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;

namespace {

constexpr char kImagePath[] = "/mnt/images/disk.hvim";

bool EndedClean(const RecordingReceiver& receiver)
{
    return !receiver.messages.empty() && receiver.messages.back().id == WM_JOB_FINISHED &&
           receiver.Of(WM_BAD_SECTOR).empty() && receiver.Of(WM_WRITE_ERROR).empty();
}

// The three jobs that pair a 512-byte side with a 4096-byte side. The source holds 1001
// sectors of 512 bytes: not a whole number of 4096-byte units, so its last 512 bytes (where a
// partition table keeps its backup header) lie past the last whole job sector.
enum class Pairing { CloneOnto4096Drive, ImageOnA4096Disk, RestoreFromA4096Disk };

struct PairingCase {
    const char* name;
    Pairing pairing;
};

void PrintTo(const PairingCase& c, std::ostream* out)
{
    *out << c.name;
}

class MixedSectorSizeTest : public ::testing::TestWithParam<PairingCase> {
protected:
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
};

TEST_P(MixedSectorSizeTest, DISABLED_EveryByteOfTheSourceReachesTheDestination)
{
    constexpr uint64_t kSourceBytes = 1001 * 512;
    PHYSIACALMEDIA sourceRecord;
    PHYSIACALMEDIA destinationRecord;
    FakeDisk* from = nullptr;  // where the bytes come from
    FakeDisk* to = nullptr;    // where they must arrive
    switch (GetParam().pairing) {
    case Pairing::CloneOnto4096Drive: {
        DriveJob job = MakeCloneJob(io, kSourceBytes, 130 * 4096, 512, 4096);
        from = job.source;
        to = job.destination;
        sourceRecord = std::move(job.sourceRecord);
        destinationRecord = std::move(job.destinationRecord);
        break;
    }
    case Pairing::ImageOnA4096Disk: {
        from = &io.AddDrive(1, kSourceBytes, 512);
        from->FillPattern(1);
        FakeDisk& imageDisk = io.AddDrive(2, 1000 * 4096, 4096);
        to = &io.AddImage(kImagePath);
        sourceRecord = devicedouble::DriveRecord(*from);
        destinationRecord = devicedouble::DriveRecord(imageDisk);
        sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
        destinationRecord.ImagePath = kImagePath;
        destinationRecord.FreeSpace = 1000 * 4096;
        break;
    }
    case Pairing::RestoreFromA4096Disk: {
        FakeDisk& imageDisk = io.AddDrive(3, 1000 * 4096, 4096);
        from = &io.AddImage(kImagePath, kSourceBytes);
        from->FillPattern(5);
        to = &io.AddDrive(2, 2000 * 512, 512);
        sourceRecord = devicedouble::DriveRecord(imageDisk);
        destinationRecord = devicedouble::DriveRecord(*to);
        sourceRecord.JobMode = destinationRecord.JobMode = kJobRestoreImage;
        sourceRecord.ImagePath = kImagePath;
        sourceRecord.ImageSize = kSourceBytes;
        break;
    }
    }
    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    engine.Run();

    ASSERT_TRUE(EndedClean(receiver)) << Describe(receiver.messages);
    EXPECT_EQ(Slice(to->Contents(), 0, kSourceBytes), from->Contents())
        << "the job finished clean after copying " << engine.EndSector * engine.SectorSize << " of "
        << kSourceBytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Pairings, MixedSectorSizeTest,
                         ::testing::Values(PairingCase{"CloneOnto4096Drive", Pairing::CloneOnto4096Drive},
                                           PairingCase{"ImageOnA4096Disk", Pairing::ImageOnA4096Disk},
                                           PairingCase{"RestoreFromA4096Disk", Pairing::RestoreFromA4096Disk}),
                         [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

// An image file written through a cache: the disk that holds it is pulled out at sector 200,
// taking with it every block written since the last flush. The page finds the drive again
// and the engine reopens the file without truncation and goes on at sector 200. What the old
// handle had taken was never made durable, so the image is complete only if the engine
// flushed it (and wrote again what it lost); at the least the job must not end clean.
TEST(ImageReopen, DISABLED_WritesLostWithTheImagesDriveAreNotReportedAsCopied)
{
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    FakeDisk& source = io.AddDrive(1, 63 * 10 * 512);
    source.FillPattern(1);
    FakeDisk& imageDisk = io.AddDrive(2, 63 * 100 * 512);
    FakeDisk& image = io.AddImage(kImagePath);
    image.SetWriteBackCache(true);
    image.UnplugOnWrite(200);
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(imageDisk);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
    destinationRecord.ImagePath = kImagePath;

    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    // The page's side of the unplug, done while the worker waits (here: inside the notice).
    receiver.onMessage = [&](const Message& m) {
        if (m.id != WM_DESTINATION_LOST)
            return;
        image.Replug();
        engine.OpenExistingImage = 1;
        engine.ReopenDestination = 1;
        ASSERT_EQ(engine.ReopenHandles(), 1);
        engine.DestinationWaiting = 0;
    };
    engine.Run();

    ASSERT_EQ(receiver.Of(WM_DESTINATION_LOST).size(), 1u) << Describe(receiver.messages);
    if (EndedClean(receiver)) {
        EXPECT_EQ(image.Contents(), source.Contents()) << "the job finished clean with blocks 0-2 lost";
    }
}

}  // namespace
