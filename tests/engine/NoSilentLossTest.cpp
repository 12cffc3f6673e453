// SPDX-License-Identifier: GPL-3.0-or-later
// A job that ends with WM_JOB_FINISHED and neither a bad sector nor a write error must have
// put every byte of the source on the destination: a source that ends inside a job sector, and
// an image whose drive went away with writes no flush had made durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "platform/RegularFile.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/common/TestFolder.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoCall;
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
    FakeDeviceIo m_io;
    RecordingMessageBox m_boxes;
    RecordingReceiver m_receiver;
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
        DriveJob job = MakeCloneJob(m_io, kSourceBytes, 130 * 4096, 512, 4096);
        from = job.source;
        to = job.destination;
        sourceRecord = std::move(job.sourceRecord);
        destinationRecord = std::move(job.destinationRecord);
        break;
    }
    case Pairing::ImageOnA4096Disk: {
        from = &m_io.AddDrive(1, kSourceBytes, 512);
        from->FillPattern(1);
        FakeDisk& imageDisk = m_io.AddDrive(2, 1000 * 4096, 4096);
        to = &m_io.AddImage(kImagePath);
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
        FakeDisk& imageDisk = m_io.AddDrive(3, 1000 * 4096, onto4096 ? 512 : 4096);
        from = &m_io.AddImage(kImagePath, kSourceBytes);
        from->FillPattern(5);
        to = onto4096 ? &m_io.AddDrive(2, 130 * 4096, 4096) : &m_io.AddDrive(2, 2000 * 512, 512);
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
    CCloneDiskCore engine(sourceRecord, &destinationRecord, m_receiver, 0, m_io);
    ASSERT_FALSE(engine.IsRefused());
    EXPECT_EQ(engine.SectorSize, GetParam().sectorSize);
    EXPECT_EQ(engine.SectorsPerBlock, GetParam().sectorsPerBlock);
    engine.Run();

    ASSERT_TRUE(EndedClean(m_receiver)) << Describe(m_receiver.messages);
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

// An image file written through a cache: the disk that holds it is pulled out, taking with it
// every block written since the last flush, either at the write of sector 200, at the final
// flush, or at a periodic flush that ends with the range (a job of one flush interval, whose
// periodic flush is collected at the end). The page finds the drive again and the engine
// reopens the file without truncation. What the old handle had taken was never made durable,
// so the copy goes back to its last durable point (here the start) and writes it all again;
// the job ends clean with the whole image. A file's handle may tell of the loss only once
// (fdatasync does): a later flush on it that succeeds has made nothing durable.
enum class PullOut { AtAWrite, AtTheFinalFlush, AtAPeriodicFlush };

struct PullOutCase {
    const char* name;
    PullOut when;
    bool lossToldOnce;
    uint64_t blocks;  // of the source
    uint64_t lostAt;  // expected sector of WM_DESTINATION_LOST
};

void PrintTo(const PullOutCase& c, std::ostream* out)
{
    *out << c.name;
}

class ImageReopen : public ::testing::TestWithParam<PullOutCase> {};

TEST_P(ImageReopen, WritesLostWithTheImagesDriveAreWrittenAgain)
{
    const PullOutCase& c = GetParam();
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    FakeDisk& source = io.AddDrive(1, 63 * c.blocks * 512);
    source.FillPattern(1);
    FakeDisk& imageDisk = io.AddDrive(2, 63 * (c.blocks + 100) * 512);
    FakeDisk& image = io.AddImage(kImagePath);
    image.SetWriteBackCache(true);
    image.SetLossToldOnce(c.lossToldOnce);
    if (c.when == PullOut::AtAWrite)
        image.UnplugOnWrite(200);
    else
        image.UnplugOnFlush();
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(imageDisk);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
    destinationRecord.ImagePath = kImagePath;

    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    engine.SetCellCounts(10, 10);
    // The page's side of the unplug, done while the worker waits (here: inside the notice).
    receiver.onMessage = [&](const Message& m) {
        if (m.id != WM_DESTINATION_LOST)
            return;
        EXPECT_LT(image.SizeBytes(), source.SizeBytes()) << "the pulled-out disk lost the unflushed writes";
        image.Replug();
        engine.OpenExistingImage = 1;
        engine.ReopenDestination = 1;
        ASSERT_EQ(engine.ReopenHandles(), 1);
        engine.DestinationWaiting = 0;
    };
    engine.Run();

    ASSERT_TRUE(EndedClean(receiver)) << Describe(receiver.messages);
    EXPECT_TRUE(image.Contents() == source.Contents()) << "the image is not the source's copy";
    std::vector<Message> notices;
    uint32_t cells = 0;
    for (const Message& m : receiver.messages) {
        if (m.id == WM_SOURCE_PROGRESS) {
            EXPECT_EQ(m.wParam, cells + m.lParam) << "progress never goes back";
            cells = m.wParam;
        } else if (m.id != WM_DESTINATION_PROGRESS) {
            notices.push_back(m);
        }
    }
    EXPECT_EQ(notices, (std::vector<Message>{{WM_JOB_STARTED, 0, 0},
                                             {WM_DESTINATION_LOST, 0, static_cast<uint32_t>(c.lostAt)},
                                             {WM_JOB_FINISHED, 0, static_cast<uint32_t>(63 * c.blocks)}}))
        << Describe(notices);
    EXPECT_EQ(source.ReadsCovering(0), 2) << "the source is read again from the durable point";
}

// One flush interval of blocks: the periodic flush falls on the range's last block.
const uint64_t kFlushIntervalBlocks = (CCloneDiskCore::kFlushIntervalBytes + 63 * 512 - 1) / (63 * 512);

INSTANTIATE_TEST_SUITE_P(
    Moments, ImageReopen,
    ::testing::Values(PullOutCase{"AtAWrite", PullOut::AtAWrite, false, 10, 189},
                      PullOutCase{"AtAWriteToldOnce", PullOut::AtAWrite, true, 10, 189},
                      PullOutCase{"AtTheFinalFlush", PullOut::AtTheFinalFlush, false, 10, 629},
                      PullOutCase{"AtTheFinalFlushToldOnce", PullOut::AtTheFinalFlush, true, 10, 629},
                      PullOutCase{"AtAPeriodicFlush", PullOut::AtAPeriodicFlush, false, kFlushIntervalBlocks, 0},
                      PullOutCase{"AtAPeriodicFlushToldOnce", PullOut::AtAPeriodicFlush, true, kFlushIntervalBlocks, 0}),
    [](const ::testing::TestParamInfo<PullOutCase>& info) { return std::string(info.param.name); });

// A clone onto a drive with a volatile write cache, longer than one flush interval: the drive
// is pulled out at block 2130 and comes back without what it had cached since the last flush.
// The copy goes back to the block after which it flushed and reads the source again from
// there. A bad sector it had reported before going back is not reported again; one that turned
// bad meanwhile is. Block by block and in batches of 8 blocks.
struct LongCloneCase {
    const char* name;
    uint32_t blocksPerBatch;
    bool outOfOrder = false;  // four requests in flight on each side, ending out of order
};

void PrintTo(const LongCloneCase& c, std::ostream* out)
{
    *out << c.name;
}

class DriveCacheLost : public ::testing::TestWithParam<LongCloneCase> {};

TEST_P(DriveCacheLost, TheCopyGoesBackToTheLastFlushAndReportsEachBadSectorOnce)
{
    constexpr uint64_t kBlock = 63;
    constexpr uint64_t kBlocks = 2140;
    constexpr uint64_t kSectors = kBlocks * kBlock + 5;
    constexpr uint64_t kUnplugBlock = 2130;
    constexpr uint64_t kBadBeforeTheFlush = 100 * kBlock + 3;
    constexpr uint64_t kBadAgain = 2100 * kBlock + 5;   // bad all along, past the flush
    constexpr uint64_t kBadMeanwhile = 2110 * kBlock + 7;  // read fine before the unplug
    const uint32_t unit = GetParam().blocksPerBatch;
    // The first flush comes after the first batch that completes a flush interval.
    const uint64_t blockBytes = kBlock * 512;
    const uint64_t flushBlocks = (CCloneDiskCore::kFlushIntervalBytes + blockBytes - 1) / blockBytes;
    const uint64_t durable = (flushBlocks + unit - 1) / unit * unit * kBlock;
    ASSERT_LT(durable, kBadAgain) << "the bad sectors past the flush lie in the range copied again";
    uint64_t lostAt = kUnplugBlock / unit * unit * kBlock;

    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    DriveJob job = MakeCloneJob(io, kSectors * 512, kSectors * 512);
    if (unit > 1)
        job.source->SetPreferredRequestBytes(unit * blockBytes);
    if (GetParam().outOfOrder) {
        for (FakeDisk* disk : {job.source, job.destination}) {
            disk->SetPreferredRequestsInFlight(4);
            disk->SetOutOfOrderCompletions(2 * blockBytes);
        }
    }
    job.source->SetBadSector(kBadBeforeTheFlush);
    job.source->SetBadSector(kBadAgain);
    job.destination->SetWriteBackCache(true);
    job.destination->UnplugOnWrite(kUnplugBlock * kBlock);
    // The periodic flush runs on a thread of its own; the drive is pulled out only once it has
    // flushed, as a real one would have long before 49 blocks later.
    const uint64_t unplugByte = kUnplugBlock * kBlock * 512;
    job.destination->SetBeforeIo([&](const IoCall& call) {
        if (call.kind != IoKind::Write || call.offset > unplugByte || call.offset + call.length <= unplugByte)
            return;
        WaitFor([&] { return job.destination->CountCalls(IoKind::Flush) > 0; });
    });
    CCloneDiskCore engine(job.sourceRecord, &job.destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    engine.SetCellCounts(200, 200);
    receiver.onMessage = [&](const Message& m) {
        if (m.id != WM_DESTINATION_LOST)
            return;
        job.source->SetBadSector(kBadMeanwhile);
        job.destination->Replug();
        engine.ReopenDestination = 1;
        ASSERT_EQ(engine.ReopenHandles(), 1);
        engine.DestinationWaiting = 0;
    };
    engine.Run();

    std::vector<Message> notices;
    for (const Message& m : receiver.messages) {
        if (m.id != WM_SOURCE_PROGRESS && m.id != WM_DESTINATION_PROGRESS)
            notices.push_back(m);
    }
    // With batch writes in flight side by side, the batches in front of the one that pulled the
    // drive out may not have been written yet: their writes fail as well, and the loss is
    // reported at the first block, in block order, whose write failed.
    const auto lost = receiver.Of(WM_DESTINATION_LOST);
    if (unit > 1 && lost.size() == 1 && lost[0].Sector() <= lostAt &&
        lost[0].Sector() + 3 * unit * kBlock >= lostAt && lost[0].Sector() % (unit * kBlock) == 0)
        lostAt = lost[0].Sector();
    const auto at = [](uint32_t id, uint64_t sector) { return Message{id, 0, static_cast<uint32_t>(sector)}; };
    EXPECT_EQ(notices, (std::vector<Message>{at(WM_JOB_STARTED, 0), at(WM_BAD_SECTOR, kBadBeforeTheFlush),
                                             at(WM_BAD_SECTOR, kBadAgain), at(WM_DESTINATION_LOST, lostAt),
                                             at(WM_BAD_SECTOR, kBadMeanwhile), at(WM_JOB_FINISHED, kSectors - 1)}))
        << Describe(notices);
    for (const uint32_t id : {WM_SOURCE_PROGRESS, WM_DESTINATION_PROGRESS}) {
        uint32_t cells = 0;
        for (const Message& m : receiver.Of(id)) {
            ASSERT_EQ(m.wParam, cells + m.lParam) << MessageName(id) << " never goes back";
            cells = m.wParam;
        }
    }

    EXPECT_EQ(job.source->ReadsCovering(durable - 1), 1);
    EXPECT_EQ(job.source->ReadsCovering(durable), 2) << "read again from the durable point on";
    EXPECT_EQ(job.source->SingleSectorReads(kBadBeforeTheFlush), 1);
    EXPECT_EQ(job.source->SingleSectorReads(kBadAgain), 2);
    const auto source = job.source->Contents();
    const auto destination = job.destination->Contents();
    for (const uint64_t bad : {kBadBeforeTheFlush, kBadAgain, kBadMeanwhile}) {
        EXPECT_EQ(Slice(destination, bad * 512, 16), Slice(MarkerB({0, 0, 0, 0, 0, 0, 0, 0}), 0, 16)) << bad;
        EXPECT_EQ(Slice(destination, (bad + 1) * 512, 512), Slice(source, (bad + 1) * 512, 512)) << bad;
    }
    uint64_t differing = 0;
    for (uint64_t sector = 0; sector < kSectors; ++sector)
        differing += Slice(destination, sector * 512, 512) != Slice(source, sector * 512, 512);
    EXPECT_EQ(differing, 3u) << "every sector but the three marked ones is the source's";
}

INSTANTIATE_TEST_SUITE_P(Walks, DriveCacheLost,
                         ::testing::Values(LongCloneCase{"BlockByBlock", 1}, LongCloneCase{"InBatches", 8},
                                           LongCloneCase{"InBatchesEndingOutOfOrder", 8, true}),
                         [](const ::testing::TestParamInfo<LongCloneCase>& info) { return std::string(info.param.name); });

// A periodic flush that fails has lost data of its span without a word from any write, and a
// later flush would not tell again: it is a write error at the span's last sector.
TEST(PeriodicFlush, AFailedFlushIsAWriteErrorAtTheLastSectorOfItsSpan)
{
    constexpr uint64_t kBlock = 63;
    const uint64_t blockBytes = kBlock * 512;
    const uint64_t flushBlocks = (CCloneDiskCore::kFlushIntervalBytes + blockBytes - 1) / blockBytes;
    const uint64_t sectors = (flushBlocks + 10) * kBlock;
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    DriveJob job = MakeCloneJob(io, sectors * 512, sectors * 512);
    job.destination->SetFlushFails(true);
    CCloneDiskCore engine(job.sourceRecord, &job.destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    engine.Run();

    EXPECT_EQ(receiver.Of(WM_WRITE_ERROR),
              (std::vector<Message>{{WM_WRITE_ERROR, 0, static_cast<uint32_t>(flushBlocks * kBlock - 1)},
                                    {WM_WRITE_ERROR, 0, static_cast<uint32_t>(sectors - 1)}}))
        << Describe(receiver.messages);
    EXPECT_EQ(receiver.messages.back(), (Message{WM_JOB_FINISHED, 0, static_cast<uint32_t>(sectors)}));
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// The page replaces the destination while the worker waits for the source: when the old
// handle can still be flushed nothing was lost and the copy goes on at the failed read; when
// the destination had gone too (its cache lost), the copy goes back, although no write of the
// worker ever failed.
struct ReplacedCase {
    const char* name;
    bool destinationAlsoLost;
    int sourceReadsOfBlock0;  // expected
};

void PrintTo(const ReplacedCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplacedDestination : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(ReplacedDestination, GoesBackOnlyWhenTheOldHandleCouldNotMakeItsWritesDurable)
{
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    DriveJob job = MakeCloneJob(io, 63 * 10 * 512, 63 * 10 * 512);
    job.source->UnplugOnRead(300);
    job.destination->SetWriteBackCache(true);
    CCloneDiskCore engine(job.sourceRecord, &job.destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    size_t flushesBefore = 0;
    receiver.onMessage = [&](const Message& m) {
        if (m.id != WM_SOURCE_LOST)
            return;
        if (GetParam().destinationAlsoLost) {
            job.destination->Unplug();
            job.destination->Replug();
        }
        job.source->Replug();
        flushesBefore = job.destination->CountCalls(IoKind::Flush);
        engine.ReopenSource = 1;
        engine.ReopenDestination = 1;
        ASSERT_EQ(engine.ReopenHandles(), 1);
        EXPECT_EQ(job.destination->CountCalls(IoKind::Flush), flushesBefore + 1) << "the old handle is flushed";
        engine.SourceWaiting = 0;
    };
    engine.Run();

    ASSERT_TRUE(EndedClean(receiver)) << Describe(receiver.messages);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
    EXPECT_EQ(job.source->ReadsCovering(0), GetParam().sourceReadsOfBlock0);
}

INSTANTIATE_TEST_SUITE_P(OldHandles, ReplacedDestination,
                         ::testing::Values(ReplacedCase{"StillUsable", false, 1}, ReplacedCase{"GoneToo", true, 2}),
                         [](const ::testing::TestParamInfo<ReplacedCase>& info) { return std::string(info.param.name); });

// The periodic flush of an image's file fails because the image's disk was pulled out, and
// the source goes at the very next read: the page replaces both while the worker waits for the
// source. The old image handle has told of its loss to that flush and will flush "fine" now,
// yet what it took is lost: the copy goes back to the start, and says nothing more of the
// image's drive.
TEST(ReplacedImage, AFailedPeriodicFlushOfTheOldHandleSendsTheCopyBack)
{
    const uint64_t blocks = kFlushIntervalBlocks + 5;
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    FakeDisk& source = io.AddDrive(1, 63 * blocks * 512);
    source.FillPattern(3);
    source.UnplugOnRead(kFlushIntervalBlocks * 63);
    FakeDisk& imageDisk = io.AddDrive(2, 63 * (blocks + 100) * 512);
    FakeDisk& image = io.AddImage(kImagePath);
    image.SetWriteBackCache(true);
    image.SetLossToldOnce(true);
    image.UnplugOnFlush();
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(imageDisk);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
    destinationRecord.ImagePath = kImagePath;
    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 0, io);
    ASSERT_FALSE(engine.IsRefused());
    receiver.onMessage = [&](const Message& m) {
        if (m.id != WM_SOURCE_LOST && m.id != WM_DESTINATION_LOST)
            return;
        // The flush under way has pulled the image's disk out by the time the page reopens.
        WaitFor([&] { return image.CountCalls(IoKind::Flush) > 0; });
        source.Replug();
        image.Replug();
        engine.OpenExistingImage = 1;
        engine.ReopenSource = 1;
        engine.ReopenDestination = 1;
        ASSERT_EQ(engine.ReopenHandles(), 1);
        engine.SourceWaiting = 0;
        engine.DestinationWaiting = 0;
    };
    engine.Run();

    ASSERT_TRUE(EndedClean(receiver)) << Describe(receiver.messages);
    std::vector<Message> notices;
    for (const Message& m : receiver.messages) {
        if (m.id != WM_SOURCE_PROGRESS && m.id != WM_DESTINATION_PROGRESS)
            notices.push_back(m);
    }
    EXPECT_EQ(notices, (std::vector<Message>{{WM_JOB_STARTED, 0, 0},
                                             {WM_SOURCE_LOST, 0, static_cast<uint32_t>(kFlushIntervalBlocks * 63)},
                                             {WM_JOB_FINISHED, 0, static_cast<uint32_t>(blocks * 63)}}))
        << Describe(notices);
    EXPECT_TRUE(image.Contents() == source.Contents()) << "the image is not the source's copy";
    EXPECT_EQ(source.ReadsCovering(0), 2) << "the source is read again from the durable point";
}

}  // namespace

// The image's file system says it lost writes that the file's own flushes did not tell of (a
// glitch of its disk). While the copy runs the image is cut back to the durable point and
// written anew from there; a second loss before the durable point moved on, or a loss at the
// end, is a write error, and the map lets in nothing that was not durable before it.
struct FileSystemLossCase {
    const char* name;
    int firstFailingCheck;  // the file system is asked after each flush: the periodic one, then the end
    int failingChecks;
    bool cutBack;                   // expected: the image was cut back to the start and written anew
    std::vector<bool> writeErrors;  // expected: at the end of the periodic span, at the last sector
    bool resumed = false;           // a resumed job, from a map that has nothing done yet
};

void PrintTo(const FileSystemLossCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileSystemLoss : public ::testing::TestWithParam<FileSystemLossCase> {};

TEST_P(FileSystemLoss, LostWritesAreWrittenAnewOrReportedNeverCalledDurable)
{
    const FileSystemLossCase& c = GetParam();
    constexpr uint64_t kBlock = 63;
    const uint64_t blockBytes = kBlock * 512;
    const uint64_t flushBlocks = (CCloneDiskCore::kFlushIntervalBytes + blockBytes - 1) / blockBytes;
    const uint64_t sectors = (flushBlocks + 10) * kBlock;
    const uint64_t spanEnd = flushBlocks * kBlock;
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;
    mwtest::TestFolder folder("mw-fsloss");
    FakeDisk& source = io.AddDrive(1, sectors * 512);
    source.FillPattern(3);
    FakeDisk& imageDisk = io.AddDrive(2, 2 * sectors * 512);
    FakeDisk& image = io.AddImage(kImagePath);
    image.FailFileSystemChecks(c.firstFailingCheck, c.failingChecks);
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(imageDisk);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
    destinationRecord.ImagePath = kImagePath;
    RescueOptions rescue;
    rescue.mapPath = folder.Path("disk.map");
    if (c.resumed)
        rescue.resumeFrom = CRescueMap(sectors * 512);

    CCloneDiskCore engine(sourceRecord, &destinationRecord, receiver, 0, rescue, io);
    ASSERT_FALSE(engine.IsRefused());
    engine.PeriodicFlushSpacing = {};  // a periodic flush at every interval, however fast the copy
    engine.Run();

    std::vector<Message> expectedErrors;
    std::vector<Message> expectedLosses;
    const uint32_t ends[] = {static_cast<uint32_t>(spanEnd - 1), static_cast<uint32_t>(sectors - 1)};
    for (int check = 1; check <= image.FileSystemChecks(); ++check) {
        if (check >= c.firstFailingCheck && check < c.firstFailingCheck + c.failingChecks)
            expectedLosses.push_back({WM_FILE_SYSTEM_ERROR, 0, check == image.FileSystemChecks() ? ends[1] : ends[0]});
    }
    for (size_t at = 0; at < c.writeErrors.size(); ++at) {
        if (c.writeErrors[at])
            expectedErrors.push_back({WM_WRITE_ERROR, 0, ends[at]});
    }
    EXPECT_EQ(receiver.Of(WM_FILE_SYSTEM_ERROR), expectedLosses) << Describe(receiver.messages);
    EXPECT_EQ(receiver.Of(WM_WRITE_ERROR), expectedErrors) << Describe(receiver.messages);
    EXPECT_EQ(receiver.messages.back(), (Message{WM_JOB_FINISHED, 0, static_cast<uint32_t>(sectors)}));
    EXPECT_TRUE(image.Contents() == source.Contents());
    bool cutBack = false;
    for (const IoCall& call : image.Calls())
        cutBack = cutBack || (call.kind == IoKind::SetLength && call.offset == 0);
    EXPECT_EQ(cutBack, c.cutBack);

    // The map calls done only what was durable with the file system's word for it.
    const auto map = CRescueMap::Parse(platform::ReadRegularFile(rescue.mapPath, 1 << 20).bytes).map;
    ASSERT_TRUE(map);
    const uint64_t done = (c.writeErrors[0] ? 0 : spanEnd) + (c.writeErrors[1] ? 0 : sectors - spanEnd);
    EXPECT_EQ(map->BytesWith(AreaStatus::Finished), done * 512);
    EXPECT_EQ(map->BytesWith(AreaStatus::Finished) == sectors * 512, expectedErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FileSystemLoss,
    ::testing::Values(FileSystemLossCase{"none", 0, 0, false, {false, false}},
                      FileSystemLossCase{"at the periodic flush", 1, 1, true, {false, false}},
                      FileSystemLossCase{"twice before the durable point moved on", 1, 2, true, {true, false}},
                      FileSystemLossCase{"at the end", 2, 1, false, {false, true}},
                      // Earlier runs' data past the durable point would not be written again.
                      FileSystemLossCase{"resumed at the periodic flush", 1, 1, false, {true, false}, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });
