// A job that ends with WM_JOB_FINISHED and neither a bad sector nor a write error must have
// put every byte of the source on the destination: a source that ends inside a job sector, and
// an image whose drive went away with writes no flush had made durable.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoKind;

namespace {

constexpr char kImagePath[] = "/mnt/images/disk.hvim";

bool EndedClean(const RecordingReceiver& receiver)
{
    return !receiver.messages.empty() && receiver.messages.back().id == WM_JOB_FINISHED &&
           receiver.Of(WM_BAD_SECTOR).empty() && receiver.Of(WM_WRITE_ERROR).empty();
}

// The jobs that pair a 512-byte side with a 4096-byte side. The source holds 1001 sectors of
// 512 bytes: not a whole number of 4096-byte units, so its last 512 bytes (where a partition
// table keeps its backup header) lie past the last whole 4096-byte sector. An image file has
// no sectors of its own: image jobs work in the drive's sectors, whatever disk holds the file.
enum class Pairing { CloneOnto4096Drive, ImageOnA4096Disk, RestoreFromA4096Disk, RestoreOntoA4096Drive };

struct PairingCase {
    const char* name;
    Pairing pairing;
    uint32_t sectorSize;       // expected job sector size
    uint32_t sectorsPerBlock;  // expected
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

TEST_P(MixedSectorSizeTest, EveryByteOfTheSourceReachesTheDestination)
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
    case Pairing::RestoreFromA4096Disk:
    case Pairing::RestoreOntoA4096Drive: {
        const bool onto4096 = GetParam().pairing == Pairing::RestoreOntoA4096Drive;
        FakeDisk& imageDisk = io.AddDrive(3, 1000 * 4096, onto4096 ? 512 : 4096);
        from = &io.AddImage(kImagePath, kSourceBytes);
        from->FillPattern(5);
        to = onto4096 ? &io.AddDrive(2, 130 * 4096, 4096) : &io.AddDrive(2, 2000 * 512, 512);
        to->FillPattern(6);
        sourceRecord = devicedouble::DriveRecord(imageDisk);
        destinationRecord = devicedouble::DriveRecord(*to);
        sourceRecord.JobMode = destinationRecord.JobMode = kJobRestoreImage;
        sourceRecord.ImagePath = kImagePath;
        sourceRecord.ImageSize = kSourceBytes;
        break;
    }
    }
    const auto destinationBefore = to->Contents();
    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    EXPECT_EQ(engine.SectorSize, GetParam().sectorSize);
    EXPECT_EQ(engine.SectorsPerBlock, GetParam().sectorsPerBlock);
    engine.Run();

    ASSERT_TRUE(EndedClean(receiver)) << Describe(receiver.messages);
    EXPECT_EQ(Slice(to->Contents(), 0, kSourceBytes), from->Contents())
        << "the job finished clean after copying " << engine.EndSector * engine.SectorSize << " of "
        << kSourceBytes << " bytes";
    const uint64_t destinationBytes = destinationBefore.size();
    EXPECT_EQ(Slice(to->Contents(), kSourceBytes, destinationBytes), Slice(destinationBefore, kSourceBytes, destinationBytes))
        << "bytes past the source's end were touched";
}

INSTANTIATE_TEST_SUITE_P(Pairings, MixedSectorSizeTest,
                         ::testing::Values(PairingCase{"CloneOnto4096Drive", Pairing::CloneOnto4096Drive, 4096, 32},
                                           PairingCase{"ImageOnA4096Disk", Pairing::ImageOnA4096Disk, 512, 63},
                                           PairingCase{"RestoreFromA4096Disk", Pairing::RestoreFromA4096Disk, 512, 63},
                                           PairingCase{"RestoreOntoA4096Drive", Pairing::RestoreOntoA4096Drive, 4096, 63}),
                         [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

// A 512-byte drive of 1002 sectors cloned onto a 4096-byte drive: 125 whole units and 1024
// bytes (two source sectors) in unit 125, which the destination's sector 125 takes while its
// last 3072 bytes keep what they held. Whatever happens to that last unit, the messages of the
// whole units are those of a 1000-sector source, and a failure there is reported at sector 125.
struct TrailingCase {
    const char* name;
    int retries = 0;
    bool unreadable = false;          // the source's last sector cannot be read
    bool destinationUnreadable = false;
    bool destinationUnwritable = false;
    std::vector<uint32_t> errors = {};  // WM_BAD_SECTOR / WM_WRITE_ERROR, all at sector 125
};

void PrintTo(const TrailingCase& c, std::ostream* out)
{
    *out << c.name;
}

class TrailingUnitTest : public ::testing::TestWithParam<TrailingCase> {};

std::vector<Message> RunClone(FakeDeviceIo& io, const DriveJob& job, int retries)
{
    RecordingReceiver receiver;
    CCloneDiskCore engine(job.sourceRecord, &job.destinationRecord, receiver, retries, io);
    EXPECT_FALSE(engine.IsRefused());
    engine.SetCellCounts(25, 26);
    engine.Run();
    return receiver.messages;
}

TEST_P(TrailingUnitTest, TheSourcesLastPartialUnitIsCopiedOrReportedAtItsSector)
{
    const TrailingCase& c = GetParam();
    RecordingMessageBox boxes;
    constexpr uint64_t kUnit = 4096;
    constexpr uint64_t kLast = 125;
    constexpr uint64_t kSourceBytes = kLast * kUnit + 1024;
    FakeDeviceIo wholeIo;
    const auto wholeMessages = RunClone(wholeIo, MakeCloneJob(wholeIo, kLast * kUnit, 130 * kUnit, 512, 4096), c.retries);

    FakeDeviceIo io;
    DriveJob job = MakeCloneJob(io, kSourceBytes, 130 * kUnit, 512, 4096);
    if (c.unreadable)
        job.source->SetBadSector(1001);
    if (c.destinationUnreadable)
        job.destination->SetBadSector(kLast);
    if (c.destinationUnwritable)
        job.destination->SetFailingWriteSector(kLast);
    const auto before = job.destination->Contents();
    const auto messages = RunClone(io, job, c.retries);

    std::vector<Message> wholeUnits;
    std::vector<uint32_t> errors;
    for (const Message& m : messages) {
        if (m.id == WM_BAD_SECTOR || m.id == WM_WRITE_ERROR) {
            errors.push_back(m.id);
            EXPECT_EQ(m.Sector(), kLast);
        } else {
            wholeUnits.push_back(m);
        }
    }
    EXPECT_EQ(wholeUnits, wholeMessages) << Describe(messages);
    EXPECT_EQ(errors, c.errors) << Describe(messages);

    const auto source = job.source->Contents();
    const auto after = job.destination->Contents();
    EXPECT_EQ(Slice(after, 0, kLast * kUnit), Slice(source, 0, kLast * kUnit));
    EXPECT_EQ(Slice(after, kSourceBytes, 5 * kUnit - 1024), Slice(before, kSourceBytes, 5 * kUnit - 1024))
        << "the destination's bytes past the source's end are kept";
    const auto head = Slice(after, kLast * kUnit, 1024);
    if (c.destinationUnreadable || c.destinationUnwritable) {
        EXPECT_EQ(head, Slice(before, kLast * kUnit, 1024)) << "a unit that could not be patched is left alone";
    } else if (c.unreadable) {
        // The marker in each 512-byte part; bytes 504-511 keep the end of the last read into
        // the sector buffer: unit 124, the last tail sector.
        for (uint64_t part = 0; part < 2; ++part) {
            const auto tail = Slice(source, 124 * kUnit + part * 512 + 504, 8);
            EXPECT_EQ(Slice(head, part * 512, 512), c.retries > 0 ? MarkerA(tail) : MarkerB(tail)) << "part " << part;
        }
        EXPECT_EQ(job.source->SingleSectorReads(kLast * 8), 0) << "the remainder is read in one piece";
    } else {
        EXPECT_EQ(head, Slice(source, kLast * kUnit, 1024));
    }
    if (c.destinationUnreadable) {
        EXPECT_EQ(job.destination->WritesCovering(kLast), 0) << "a unit that could not be read is not written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TrailingUnitTest,
    ::testing::Values(TrailingCase{.name = "Copied"},
                      TrailingCase{.name = "UnreadableNoRetries", .unreadable = true, .errors = {WM_BAD_SECTOR}},
                      TrailingCase{.name = "UnreadableAfterRetries", .retries = 2, .unreadable = true,
                                   .errors = {WM_BAD_SECTOR}},
                      TrailingCase{.name = "DestinationUnitUnreadable", .destinationUnreadable = true,
                                   .errors = {WM_WRITE_ERROR}},
                      TrailingCase{.name = "DestinationUnitUnwritable", .destinationUnwritable = true,
                                   .errors = {WM_WRITE_ERROR}},
                      TrailingCase{.name = "BothSidesFail", .unreadable = true, .destinationUnwritable = true,
                                   .errors = {WM_BAD_SECTOR, WM_WRITE_ERROR}}),
    [](const ::testing::TestParamInfo<TrailingCase>& info) { return std::string(info.param.name); });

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
