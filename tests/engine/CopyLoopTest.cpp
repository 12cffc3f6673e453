// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop run directly on the test's thread against the device double: layouts,
// bad sectors and markers, write errors, transient errors, flush, progress and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "engine/CloneDiskCore.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoKind;
using platform::IoError;

namespace {

// Each test gets a fresh device double, message box recorder and receiver. The drives are added to
// m_io first, the engine is built on them, and Run then works on the test's own thread, so a
// handler in m_receiver.onMessage can steer the loop at a known point.
class CopyLoopTest : public ::testing::Test {
protected:
    std::unique_ptr<CCloneDiskCore> MakeEngine(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                                               int retryCount = 0)
    {
        return std::make_unique<CCloneDiskCore>(source, destination, m_receiver, retryCount, m_io);
    }
    std::unique_ptr<CCloneDiskCore> MakeEngine(const DriveJob& job, int retryCount = 0)
    {
        // A scan job has no destination disk; the engine must then get a null pointer and not the
        // address of the job's unused destinationRecord.
        return MakeEngine(job.sourceRecord, job.destination ? &job.destinationRecord : nullptr, retryCount);
    }

    // Matching the exact length separates whole-block requests from single-sector ones on the same
    // disk.
    size_t CallsOfLength(const FakeDisk& disk, IoKind kind, size_t length)
    {
        const auto calls = disk.Calls();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const devicedouble::IoCall& c) {
            return c.kind == kind && c.length == length;
        }));
    }

    FakeDeviceIo m_io;
    RecordingMessageBox m_boxes;
    RecordingReceiver m_receiver;
};

// ---------------------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    uint32_t sourceSectorSize;
    uint32_t destinationSectorSize;
    // Need not be a multiple of the sector size: 700 * 512 + 100 bytes give a job of 700 sectors,
    // and the last 100 bytes stay out of it.
    uint64_t sourceBytes;
    // In the table this is the larger of the two devices' sector sizes.
    uint32_t sectorSize;       // expected job sector size
    // 63 where the two sector sizes agree, 32 where they differ.
    uint32_t sectorsPerBlock;  // expected
    uint64_t endSector;        // expected
    uint64_t tail;             // expected sectors after the last whole block
    // Without a tail this is endSector itself, one past the last sector; with a tail it is the
    // last sector copied, endSector - 1.
    uint64_t finishedAt;       // expected sector of WM_JOB_FINISHED
};

class LayoutTest : public CopyLoopTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, CopiesEveryByteOfTheRangeAndNothingElse)
{
    const LayoutCase& c = GetParam();
    const uint64_t destinationBytes = c.sourceBytes + 3 * c.sectorSize;
    DriveJob job = MakeCloneJob(m_io, c.sourceBytes, destinationBytes, c.sourceSectorSize, c.destinationSectorSize);
    const auto destinationBefore = job.destination->Contents();
    auto engine = MakeEngine(job);
    ASSERT_FALSE(engine->IsRefused());

    // The geometry is fixed when the engine is built. It is checked before Run because the byte
    // ranges and call counts further down are expressed in these units.
    EXPECT_EQ(engine->SectorSize, c.sectorSize);
    EXPECT_EQ(engine->SectorsPerBlock, c.sectorsPerBlock);
    EXPECT_EQ(engine->BlockBytes, c.sectorSize * c.sectorsPerBlock);
    EXPECT_EQ(engine->EndSector, c.endSector);
    EXPECT_EQ(engine->Run(), 1);

    const uint64_t copied = c.endSector * c.sectorSize;
    const auto source = job.source->Contents();
    const auto destination = job.destination->Contents();
    EXPECT_EQ(Slice(destination, 0, copied), Slice(source, 0, copied));
    EXPECT_EQ(Slice(destination, copied, destinationBytes), Slice(destinationBefore, copied, destinationBytes))
        << "bytes past the job's range were touched";

    // Whole blocks are read with one request each and the tail sector by sector. For 700 sectors
    // that is 700 / 63 = 11 block reads and 7 single ones; the total of 18 rules out requests of
    // any other length.
    const uint64_t blocks = c.endSector / c.sectorsPerBlock;
    EXPECT_EQ(CallsOfLength(*job.source, IoKind::Read, engine->BlockBytes), blocks);
    EXPECT_EQ(CallsOfLength(*job.source, IoKind::Read, c.sectorSize), c.tail);
    EXPECT_EQ(job.source->CountCalls(IoKind::Read), blocks + c.tail);
    EXPECT_EQ(job.source->CountCalls(IoKind::Write), 0u);
    EXPECT_EQ(job.destination->CountCalls(IoKind::Flush), 1u);

    ASSERT_GE(m_receiver.messages.size(), 2u);
    EXPECT_EQ(m_receiver.messages.front(), (Message{WM_JOB_STARTED, 0, 0}));
    EXPECT_EQ(m_receiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
    EXPECT_EQ(m_receiver.messages.back().Sector(), c.finishedAt);
    EXPECT_TRUE(m_receiver.Of(WM_BAD_SECTOR).empty()) << Describe(m_receiver.messages);
    EXPECT_TRUE(m_receiver.Of(WM_WRITE_ERROR).empty()) << Describe(m_receiver.messages);
    EXPECT_EQ(engine->JobFinished.load(), 1);
    EXPECT_EQ(engine->CurrentSector, 0u);
    EXPECT_TRUE(m_boxes.Shown().empty());
}

// The rows cover a range ending on a block boundary, ranges with a tail, one that is all tail, and
// both directions of mixed sector sizes. 70 sectors of 4096 bytes make two blocks of 32 and a tail
// of 6.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutCase{"Same512ExactMultipleOf63", 512, 512, 630 * 512, 512, 63, 630, 0, 630},
        LayoutCase{"Same512WithTailAndPartialSector", 512, 512, 700 * 512 + 100, 512, 63, 700, 7, 699},
        LayoutCase{"SmallerThanOneBlock", 512, 512, 40 * 512, 512, 63, 40, 40, 39},
        LayoutCase{"Source512Destination4096", 512, 4096, 70 * 4096, 4096, 32, 70, 6, 69},
        LayoutCase{"Source4096Destination512", 4096, 512, 70 * 4096, 4096, 32, 70, 6, 69},
        LayoutCase{"Same4096", 4096, 4096, 130 * 4096, 4096, 63, 130, 4, 129}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(CopyLoopTest, ImageCreationReplacesAnExistingFileWithTheDrivesSectors)
{
    FakeDisk& source = m_io.AddDrive(1, 700 * 512);
    source.FillPattern(1);
    FakeDisk& imageDisk = m_io.AddDrive(2, 4000 * 512);
    // The old file is longer than the drive, 1000 sectors against 700, and holds another pattern.
    // Were it only overwritten, 300 old sectors would remain at its end and the final comparison
    // would fail.
    FakeDisk& image = m_io.AddImage("/mnt/usb/disk1.hvim", 1000 * 512);
    image.FillPattern(9);
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(imageDisk);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobCreateImage;
    destinationRecord.ImagePath = "/mnt/usb/disk1.hvim";
    destinationRecord.FreeSpace = 512 * 1000;

    auto engine = MakeEngine(sourceRecord, &destinationRecord);
    ASSERT_FALSE(engine->IsRefused());
    EXPECT_EQ(image.SizeBytes(), 0u) << "the image file is recreated when the job is set up";
    const auto opens = m_io.Opens();
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().kind, devicedouble::OpenKind::ImageForWrite);
    EXPECT_EQ(opens.back().name, "\\\\?\\/mnt/usb/disk1.hvim");
    EXPECT_EQ(opens.back().mode, platform::ImageOpen::CreateAlways);
    // This equals FreeSpace / 512, while the disk under the file has 4000 sectors.
    EXPECT_EQ(engine->DestinationTotalSectors, 1000);

    engine->Run();
    EXPECT_EQ(image.Contents(), source.Contents());
    // The data must go through the file; writes straight to the sectors of the disk that holds it
    // would damage its file system.
    EXPECT_EQ(imageDisk.CountCalls(IoKind::Write), 0u);
    EXPECT_EQ(m_receiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
}

TEST_F(CopyLoopTest, RestoreCopiesTheImageFileOntoTheDrive)
{
    FakeDisk& imageDisk = m_io.AddDrive(3, 4000 * 512);
    FakeDisk& image = m_io.AddImage("/mnt/usb/disk1.hvim", 200 * 512);
    image.FillPattern(5);
    FakeDisk& destination = m_io.AddDrive(2, 300 * 512);
    destination.FillPattern(2);
    const auto destinationBefore = destination.Contents();
    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(imageDisk);
    PHYSIACALMEDIA destinationRecord = devicedouble::DriveRecord(destination);
    sourceRecord.JobMode = destinationRecord.JobMode = kJobRestoreImage;
    sourceRecord.ImagePath = "/mnt/usb/disk1.hvim";
    // The job's length follows ImageSize, 200 sectors, and not the 4000 sectors of the disk that
    // holds the file. The destination has 100 sectors more, which must keep their old content.
    sourceRecord.ImageSize = 200 * 512;

    auto engine = MakeEngine(sourceRecord, &destinationRecord);
    ASSERT_FALSE(engine->IsRefused());
    EXPECT_EQ(engine->EndSector, 200u);
    engine->Run();

    const auto after = destination.Contents();
    EXPECT_EQ(Slice(after, 0, 200 * 512), image.Contents());
    EXPECT_EQ(Slice(after, 200 * 512, 100 * 512), Slice(destinationBefore, 200 * 512, 100 * 512));
    const auto opens = m_io.Opens();
    // The image is opened for reading under the device prefix. It need not be the last open, so
    // the whole list is searched.
    EXPECT_TRUE(std::any_of(opens.begin(), opens.end(), [](const devicedouble::OpenCall& open) {
        return open.kind == devicedouble::OpenKind::ForRead && open.name == "\\\\.\\/mnt/usb/disk1.hvim" && open.ok;
    }));
    EXPECT_EQ(imageDisk.CountCalls(IoKind::Read), 0u) << "the image's disk is only probed";
}

// ---------------------------------------------------------------------------------------
// Bad sectors

struct BadSectorCase {
    const char* name;
    // Re-reads that may follow the first single-sector read; a negative value counts as 0.
    int retryCount;
    bool markerA;  // marker A after re-reads, marker B without
};

class BadSectorTest : public CopyLoopTest, public ::testing::WithParamInterface<BadSectorCase> {};

// Follows two unreadable sectors through a job of three blocks: the block read fails, the block is
// gone through sector by sector, the bad sector is tried again, and at last a marker is written in
// its place. The block without a fault must still be read whole.
TEST_P(BadSectorTest, UnreadableSectorsAreReadAgainThenMarked)
{
    const BadSectorCase& c = GetParam();
    DriveJob job = MakeCloneJob(m_io, 189 * 512, 189 * 512);
    job.source->SetBadSector(0);   // first read into the fresh sector buffer
    job.source->SetBadSector(70);  // in the middle of block 1 (63..125)
    auto engine = MakeEngine(job, c.retryCount);
    ASSERT_FALSE(engine->IsRefused());
    // The first read plus the re-reads: 3 for a count of 2, and 1 for both 0 and -3.
    const int reads = 1 + std::max(c.retryCount, 0);
    EXPECT_EQ(engine->RetryCount, std::max(c.retryCount, 0));
    engine->Run();

    const auto badSectors = m_receiver.Of(WM_BAD_SECTOR);
    ASSERT_EQ(badSectors.size(), 2u) << Describe(m_receiver.messages);
    EXPECT_EQ(badSectors[0].Sector(), 0u);
    EXPECT_EQ(badSectors[1].Sector(), 70u);
    EXPECT_TRUE(m_receiver.Of(WM_WRITE_ERROR).empty());
    EXPECT_EQ(m_receiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));

    // Blocks 0 and 1 fell back to single sectors; block 2 was read as a block again.
    for (uint64_t s = 0; s < 189; ++s) {
        // The readable sectors of a failed block are read once each on their own; from sector 126
        // on no single reads are needed.
        const int expected = (s == 0 || s == 70) ? reads : (s < 126 ? 1 : 0);
        ASSERT_EQ(job.source->SingleSectorReads(s), expected) << "sector " << s;
    }
    EXPECT_EQ(job.source->ReadsCovering(126), 1);

    const auto source = job.source->Contents();
    const auto marker = [&](const std::vector<uint8_t>& tail) { return c.markerA ? MarkerA(tail) : MarkerB(tail); };
    // Bytes 504-511 keep the end of the last read into the sector buffer: nothing yet for
    // sector 0, the readable sector 69 for sector 70.
    EXPECT_EQ(job.destination->Sector(0), marker(std::vector<uint8_t>(8, 0)));
    EXPECT_EQ(job.destination->Sector(70), marker(Slice(source, 69 * 512 + 504, 8)));
    for (uint64_t s = 1; s < 189; ++s) {
        if (s != 70) {
            ASSERT_EQ(job.destination->Sector(s), job.source->Sector(s)) << "sector " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RetryCounts, BadSectorTest,
                         ::testing::Values(BadSectorCase{"NoRetries", 0, false},
                                           BadSectorCase{"TwoRetries", 2, true},
                                           BadSectorCase{"NegativeCountsAsNone", -3, false}),
                         [](const ::testing::TestParamInfo<BadSectorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CopyLoopTest, ASectorThatReadsOnARetryIsCopied)
{
    DriveJob job = MakeCloneJob(m_io, 126 * 512, 126 * 512);
    // The block read uses up the first failure and the first single read the second, so the
    // re-read succeeds. That makes two single reads, with one of the two allowed re-reads left
    // over.
    job.source->SetBadSector(70, 2);  // the block read and the first single read fail
    auto engine = MakeEngine(job, 2);
    engine->Run();
    EXPECT_TRUE(m_receiver.Of(WM_BAD_SECTOR).empty()) << Describe(m_receiver.messages);
    EXPECT_EQ(job.source->SingleSectorReads(70), 2);
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

TEST_F(CopyLoopTest, LargeSectorsGetTheMarkerInEvery512BytePart)
{
    DriveJob job = MakeCloneJob(m_io, 70 * 4096, 70 * 4096, 4096, 4096);
    job.source->SetBadSector(5);
    auto engine = MakeEngine(job, 1);
    engine->Run();
    ASSERT_EQ(m_receiver.Of(WM_BAD_SECTOR).size(), 1u);
    const auto previous = job.source->Sector(4);
    const auto marked = job.destination->Sector(5);
    ASSERT_EQ(marked.size(), 4096u);
    // Sector 4 was the last good read into the sector buffer, so each 512-byte part of the marked
    // sector ends in the 8 bytes that sector 4 has at the same place. Part 2, for example, keeps
    // bytes 1528 to 1535.
    for (size_t part = 0; part < 8; ++part) {
        EXPECT_EQ(Slice(marked, part * 512, 512), MarkerA(Slice(previous, part * 512 + 504, 8))) << "part " << part;
    }
    for (uint64_t s = 0; s < 70; ++s) {
        if (s != 5) {
            ASSERT_EQ(job.destination->Sector(s), job.source->Sector(s)) << "sector " << s;
        }
    }
}

TEST_F(CopyLoopTest, SurfaceScanReportsBadSectorsAndNeverWrites)
{
    DriveJob job = MakeScanJob(m_io, 189 * 512);
    // This drive is present but not part of the job, so the write count below also catches a scan
    // that reaches for the wrong drive.
    FakeDisk& other = m_io.AddDrive(2, 189 * 512);
    job.source->SetBadSector(70);
    auto engine = MakeEngine(job, 1);
    ASSERT_FALSE(engine->IsRefused());
    engine->SetCellCounts(21, 0);
    engine->Run();

    ASSERT_EQ(m_receiver.Of(WM_BAD_SECTOR).size(), 1u);
    EXPECT_EQ(m_receiver.Of(WM_BAD_SECTOR)[0].Sector(), 70u);
    EXPECT_EQ(job.source->SingleSectorReads(70), 2);
    EXPECT_FALSE(m_receiver.Of(WM_SOURCE_PROGRESS).empty());
    EXPECT_TRUE(m_receiver.Of(WM_DESTINATION_PROGRESS).empty());
    EXPECT_TRUE(m_receiver.Of(WM_WRITE_ERROR).empty());
    EXPECT_EQ(m_receiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
    EXPECT_EQ(job.source->CountCalls(IoKind::Write) + other.CountCalls(IoKind::Write), 0u);
    EXPECT_EQ(job.source->CountCalls(IoKind::Flush), 0u);
    // Stronger than counting writes: a scan may not even open a handle that could write.
    for (const auto& open : m_io.Opens())
        EXPECT_EQ(open.kind, devicedouble::OpenKind::ForRead) << open.name;
}

// ---------------------------------------------------------------------------------------
// Write errors, transfers past the end, transient errors, flush

TEST_F(CopyLoopTest, AFailedBlockWriteIsReportedAtTheBlocksFirstSectorAndTheJobGoesOn)
{
    DriveJob job = MakeCloneJob(m_io, 189 * 512, 189 * 512);
    // Sector 80 lies in block 1, sectors 63 to 125. Unlike a failed read, a failed block write
    // isn't broken down into sectors: the block is reported once, at sector 63, and the loop goes
    // on with block 2.
    job.destination->SetFailingWriteSector(80);
    auto engine = MakeEngine(job);
    engine->Run();
    ASSERT_EQ(m_receiver.Of(WM_WRITE_ERROR).size(), 1u) << Describe(m_receiver.messages);
    EXPECT_EQ(m_receiver.Of(WM_WRITE_ERROR)[0].Sector(), 63u);
    EXPECT_EQ(job.destination->SingleSectorWrites(80), 0);
    EXPECT_EQ(Slice(job.destination->Contents(), 126 * 512, 63 * 512), Slice(job.source->Contents(), 126 * 512, 63 * 512));
    EXPECT_EQ(m_receiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
}

TEST_F(CopyLoopTest, SectorWriteErrorsFollowTheBadSectorReport)
{
    DriveJob job = MakeCloneJob(m_io, 126 * 512, 126 * 512);
    // The bad sector turns block 1 into single-sector transfers, so each failing write is reported
    // at its own sector. At 70 it is the marker's write that fails, which is why the write error
    // follows the bad-sector report.
    job.source->SetBadSector(70);
    job.destination->SetFailingWriteSector(70);
    job.destination->SetFailingWriteSector(72);
    auto engine = MakeEngine(job);
    engine->Run();
    std::vector<Message> errors;
    for (const auto& m : m_receiver.messages) {
        if (m.id == WM_BAD_SECTOR || m.id == WM_WRITE_ERROR)
            errors.push_back(m);
    }
    EXPECT_EQ(errors, (std::vector<Message>{{WM_BAD_SECTOR, 0, 70}, {WM_WRITE_ERROR, 0, 70}, {WM_WRITE_ERROR, 0, 72}}))
        << Describe(m_receiver.messages);
}

TEST_F(CopyLoopTest, TransfersPastTheEndOfADeviceFail)
{
    // The source's record claims 200 sectors, the drive holds 189; the destination holds 150.
    DriveJob job = MakeCloneJob(m_io, 189 * 512, 150 * 512);
    // Size is a decimal string of bytes and must be changed before the engine is built, which
    // takes the job's length from it. 200 sectors make three blocks, up to sector 188, and a tail
    // of 189 to 199.
    job.sourceRecord.Size = std::to_string(200 * 512);
    auto engine = MakeEngine(job);
    engine->Run();

    std::vector<uint64_t> bad, writeErrors;
    for (const auto& m : m_receiver.Of(WM_BAD_SECTOR))
        bad.push_back(m.Sector());
    for (const auto& m : m_receiver.Of(WM_WRITE_ERROR))
        writeErrors.push_back(m.Sector());
    std::vector<uint64_t> tail;
    for (uint64_t s = 189; s < 200; ++s)
        tail.push_back(s);
    EXPECT_EQ(bad, tail) << "a read reaching past the end is a failed read";
    // Block 2, sectors 126 to 188, can be read but reaches past the destination's 150 sectors, so
    // it gives one write error at 126. Each of the 11 tail sectors then fails twice, once when
    // read and once when its marker is written, which makes 12 write errors in all.
    std::vector<uint64_t> expectedWriteErrors{126};
    expectedWriteErrors.insert(expectedWriteErrors.end(), tail.begin(), tail.end());
    EXPECT_EQ(writeErrors, expectedWriteErrors) << "a write reaching past the end is a failed write";
    EXPECT_EQ(job.destination->Contents().size(), 150u * 512);
}

struct TransientCase {
    const char* name;
    bool writes;
    int notFoundCount;
    int attempts;      // expected transfers of the first block
    bool fails;        // expected outcome of that block transfer
};

class TransientTest : public CopyLoopTest, public ::testing::WithParamInterface<TransientCase> {};

// The limits are totals with the first try included: a read gets two attempts and a write ten. One
// NotFound is therefore survived by a read and nine by a write, while two and ten use the attempts
// up.
TEST_P(TransientTest, NotFoundIsRetriedTwiceForReadsAndTenTimesForWrites)
{
    const TransientCase& c = GetParam();
    DriveJob job = MakeCloneJob(m_io, 126 * 512, 126 * 512);
    if (c.writes)
        job.destination->FailWrites(IoError::NotFound, c.notFoundCount);
    else
        job.source->FailReads(IoError::NotFound, c.notFoundCount);
    auto engine = MakeEngine(job);
    engine->Run();

    const auto calls = c.writes ? job.destination->Calls() : job.source->Calls();
    const IoKind kind = c.writes ? IoKind::Write : IoKind::Read;
    // Only whole-block transfers at offset 0 count, so neither block 1 nor the sector pass over
    // block 0 distorts the number of attempts.
    const auto blockTransfers = std::count_if(calls.begin(), calls.end(), [&](const devicedouble::IoCall& call) {
        return call.kind == kind && call.offset == 0 && call.length == 63 * 512;
    });
    EXPECT_EQ(blockTransfers, c.attempts);
    if (c.writes) {
        EXPECT_EQ(m_receiver.Of(WM_WRITE_ERROR).size(), c.fails ? 1u : 0u) << Describe(m_receiver.messages);
        // Block 0 has used up the failures, so the next block must go through with a single write,
        // even after a write error.
        EXPECT_EQ(job.destination->WritesCovering(63), 1);
    } else {
        // A block read that still fails turns into the sector pass, which reads normally.
        EXPECT_EQ(job.source->SingleSectorReads(0), c.fails ? 1 : 0);
        EXPECT_EQ(job.destination->Contents(), job.source->Contents());
    }
    EXPECT_TRUE(m_receiver.Of(WM_BAD_SECTOR).empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, TransientTest,
                         ::testing::Values(TransientCase{"ReadRecovers", false, 1, 2, false},
                                           TransientCase{"ReadGivesUpAfterTwo", false, 2, 2, true},
                                           TransientCase{"WriteRecoversOnTheTenth", true, 9, 10, false},
                                           TransientCase{"WriteGivesUpAfterTen", true, 10, 10, true}),
                         [](const ::testing::TestParamInfo<TransientCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CopyLoopTest, TheDestinationIsFlushedBeforeTheJobIsReportedFinished)
{
    DriveJob job = MakeCloneJob(m_io, 100 * 512, 100 * 512);
    auto engine = MakeEngine(job);
    size_t flushesAtFinish = 0;
    // The flush count is taken while the finish is being delivered; looked at after Run, it
    // wouldn't show which of the two came first.
    m_receiver.onMessage = [&](const Message& m) {
        if (m.id == WM_JOB_FINISHED)
            flushesAtFinish = job.destination->CountCalls(IoKind::Flush);
    };
    engine->Run();
    EXPECT_EQ(flushesAtFinish, 1u);
    const auto calls = job.destination->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, IoKind::Flush);
    EXPECT_TRUE(m_receiver.Of(WM_WRITE_ERROR).empty());
}

TEST_F(CopyLoopTest, AFailedFlushIsAWriteErrorBeforeTheEndIsReported)
{
    // Finished: reported at the last sector of the range.
    DriveJob job = MakeCloneJob(m_io, 100 * 512, 100 * 512);
    // 100 sectors are one block and a tail of 37, so the job ends at sector 99. The failed flush
    // is reported there and doesn't keep the job from finishing.
    job.destination->SetFlushFails(true);
    auto engine = MakeEngine(job);
    engine->Run();
    ASSERT_GE(m_receiver.messages.size(), 2u);
    auto end = m_receiver.messages.end();
    EXPECT_EQ(*(end - 2), (Message{WM_WRITE_ERROR, 0, 99}));
    EXPECT_EQ(*(end - 1), (Message{WM_JOB_FINISHED, 0, 99}));

    // Stopped: what was copied is flushed too, reported at the sector the loop had reached.
    FakeDeviceIo stopIo;
    RecordingReceiver stopReceiver;
    DriveJob stopped = MakeCloneJob(stopIo, 630 * 512, 630 * 512);
    stopped.destination->SetFlushFails(true);
    CCloneDiskCore stopEngine(stopped.sourceRecord, &stopped.destinationRecord, stopReceiver, 0, stopIo);
    // Ten cells over 630 sectors are 63 sectors each, so cell 3 is reported when the loop stands
    // at sector 189. The failed flush and the abort must both name that sector.
    stopEngine.SetCellCounts(10, 0);
    stopReceiver.onMessage = [&](const Message& m) {
        if (m.id == WM_SOURCE_PROGRESS && m.wParam == 3)
            stopEngine.StopRequested = 1;
    };
    stopEngine.Run();
    ASSERT_GE(stopReceiver.messages.size(), 2u);
    end = stopReceiver.messages.end();
    EXPECT_EQ(*(end - 2), (Message{WM_WRITE_ERROR, 0, 189}));
    EXPECT_EQ(*(end - 1), (Message{WM_JOB_ABORTED, 0, 189}));
}

// ---------------------------------------------------------------------------------------
// Progress and stop

TEST_F(CopyLoopTest, ProgressCountsCellsAndIsSentBeforeTheBlockIsRead)
{
    // A source cell is 6300 / 50 = 126 sectors, or two blocks, so not every block brings a
    // message. The destination has 12600 / 30 = 420 sectors per cell, and the copy fills only its
    // first half, 6300 / 420 = 15 cells.
    DriveJob job = MakeCloneJob(m_io, 6300 * 512, 12600 * 512);
    auto engine = MakeEngine(job);
    engine->SetCellCounts(50, 30);
    EXPECT_EQ(engine->SourceSectorsPerCell, 126u);
    EXPECT_EQ(engine->DestinationSectorsPerCell, 420u);
    bool readBeforeProgress = false;
    m_receiver.onMessage = [&](const Message& m) {
        if (m.id == WM_SOURCE_PROGRESS) {
            EXPECT_EQ(m.wParam, engine->CurrentSector / engine->SourceSectorsPerCell);
            // The handler is called from inside the loop, where CurrentSector is the block about
            // to be read. A read already recorded for it means the progress came too late; the
            // flag collects this over all messages.
            readBeforeProgress |= job.source->ReadsCovering(engine->CurrentSector) != 0;
        }
    };
    engine->Run();
    EXPECT_FALSE(readBeforeProgress);

    for (const auto& [id, cells] : {std::pair{WM_SOURCE_PROGRESS, 50u}, std::pair{WM_DESTINATION_PROGRESS, 30u}}) {
        const auto progress = m_receiver.Of(id);
        ASSERT_FALSE(progress.empty()) << MessageName(id);
        EXPECT_LE(progress.size(), cells) << MessageName(id);
        // wParam is the running count and lParam the step since the last message. Starting at 0
        // with a strict comparison also rules out a message for cell 0 and a repeated count.
        uint32_t previous = 0;
        for (const auto& m : progress) {
            EXPECT_GT(m.wParam, previous);
            EXPECT_EQ(m.lParam, m.wParam - previous) << "cells passed since the previous message";
            previous = m.wParam;
        }
        EXPECT_LE(previous, cells);
    }
    EXPECT_EQ(m_receiver.messages.front().id, static_cast<uint32_t>(WM_JOB_STARTED));
    EXPECT_EQ(m_receiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
    for (size_t i = 1; i + 1 < m_receiver.messages.size(); ++i) {
        const uint32_t id = m_receiver.messages[i].id;
        EXPECT_TRUE(id == WM_SOURCE_PROGRESS || id == WM_DESTINATION_PROGRESS) << MessageName(id);
    }
}

TEST_F(CopyLoopTest, NoProgressMessagesForASideWithoutCellsOrWithMoreCellsThanSectors)
{
    // One pair has no cells at all; the other has 100000 cells for 630 sectors, so that a cell
    // would hold less than one sector. Both must silence the progress and still let the job
    // finish.
    for (const auto& [sourceCells, destinationCells] : {std::pair{0u, 0u}, std::pair{100000u, 0u}}) {
        FakeDeviceIo localIo;
        RecordingReceiver localReceiver;
        DriveJob job = MakeCloneJob(localIo, 630 * 512, 630 * 512);
        CCloneDiskCore engine(job.sourceRecord, &job.destinationRecord, localReceiver, 0, localIo);
        engine.SetCellCounts(sourceCells, destinationCells);
        engine.Run();
        EXPECT_TRUE(localReceiver.Of(WM_SOURCE_PROGRESS).empty()) << sourceCells;
        EXPECT_TRUE(localReceiver.Of(WM_DESTINATION_PROGRESS).empty()) << sourceCells;
        EXPECT_EQ(localReceiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
    }
}

TEST_F(CopyLoopTest, StopEndsTheJobAtTheNextBlock)
{
    DriveJob job = MakeCloneJob(m_io, 630 * 512, 630 * 512);
    const auto destinationBefore = job.destination->Contents();
    auto engine = MakeEngine(job);
    engine->SetCellCounts(10, 10);
    // Cell 3 is reported at sector 189, before block 3 is read. The request is taken ahead of
    // block 4 while the position is still 189, so the abort names 189, and from sector 252 on
    // nothing may be read or written.
    m_receiver.onMessage = [&](const Message& m) {
        if (m.id == WM_SOURCE_PROGRESS && m.wParam == 3)
            engine->StopRequested = 1;
    };
    EXPECT_EQ(engine->Run(), 1);
    ASSERT_EQ(m_receiver.messages.back(), (Message{WM_JOB_ABORTED, 0, 189}));
    EXPECT_EQ(engine->StopRequested.load(), 0);
    // Run returns 1 for a stopped job as well, so this flag and the abort message are what tell a
    // stop from a finish.
    EXPECT_EQ(engine->JobFinished.load(), 0);
    EXPECT_EQ(job.source->ReadsCovering(252), 0) << "nothing is read after the stop";
    EXPECT_EQ(job.destination->CountCalls(IoKind::Flush), 1u);
    EXPECT_EQ(Slice(job.destination->Contents(), 252 * 512, 378 * 512), Slice(destinationBefore, 252 * 512, 378 * 512));
}

TEST_F(CopyLoopTest, TheTailIgnoresPauseAndStop)
{
    // 40 sectors are less than one block, so the whole job is tail, and with one sector per cell
    // the first progress comes at sector 1. Every sector here reads at once, so there are no
    // re-reads between which a request could be taken.
    DriveJob job = MakeCloneJob(m_io, 40 * 512, 40 * 512);
    auto engine = MakeEngine(job);
    engine->SetCellCounts(40, 40);
    m_receiver.onMessage = [&](const Message& m) {
        if (m.id == WM_SOURCE_PROGRESS && m.wParam == 1) {
            engine->PauseRequested = 1;
            engine->StopRequested = 1;
        }
    };
    engine->Run();
    EXPECT_EQ(m_receiver.messages.back(), (Message{WM_JOB_FINISHED, 0, 39}));
    EXPECT_TRUE(m_receiver.Of(WM_JOB_PAUSED).empty());
    EXPECT_TRUE(m_receiver.Of(WM_JOB_ABORTED).empty());
    EXPECT_EQ(job.destination->Contents(), job.source->Contents());
}

// However many re-reads are set, a stop or pause is taken between two of them: in the block
// pass and in the tail, where the loop otherwise takes neither. The stopped sector gets no
// marker and no bad-sector report; the paused one is read on after the pause.
TEST_F(CopyLoopTest, StopAndPauseAreTakenBetweenTheReReadsOfAnUnreadableSector)
{
    // The request is raised just before the fifth single read, which still takes place. A sixth
    // read in a stop case would mean the request was missed.
    constexpr int kReadsBeforeRequest = 5;
    struct Case {
        const char* name;
        uint64_t badSector;   // in a job of 140 sectors: two blocks and a tail of 14
        bool stop;            // else pause
        // In the block pass the position stays at the block's first sector, 63 for sector 70. In
        // the tail it moves with each sector, so it is 130 itself.
        uint64_t abortedAt;   // CurrentSector when the stop is taken
        int pausedReads;      // single reads of the paused sector, the last one good
    };
    // In block 1 the block read uses up one failure, which leaves ten failed single reads and an
    // eleventh that succeeds. In the tail all 11 failures are single reads and the twelfth
    // succeeds, hence the + 1 in the table.
    constexpr int kFailingReads = 11;  // a block read that covers the sector counts among them
    const Case cases[] = {
        {"stop in the block pass", 70, true, 63, 0},
        {"stop in the tail", 130, true, 130, 0},
        {"pause in the block pass", 70, false, 0, kFailingReads},
        {"pause in the tail", 130, false, 0, kFailingReads + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceIo localIo;
        RecordingReceiver localReceiver;
        DriveJob job = MakeCloneJob(localIo, 140 * 512, 140 * 512);
        const auto destinationBefore = job.destination->Contents();
        // A stopped sector never reads; a paused one reads after a few more tries.
        job.source->SetBadSector(c.badSector, c.stop ? devicedouble::kAlways : kFailingReads);
        // With this many re-reads allowed the loop would practically never give the sector up by
        // itself, so a stop case can only end through the request.
        auto engine = std::make_unique<CCloneDiskCore>(job.sourceRecord, &job.destinationRecord, localReceiver,
                                                       std::numeric_limits<int32_t>::max(), localIo);
        ASSERT_FALSE(engine->IsRefused());
        int singleReads = 0;
        // The order of the conditions matters: the counter at the end advances only for single
        // reads of the bad sector, and the comparison with == raises the request just once.
        job.source->SetBeforeIo([&](const devicedouble::IoCall& call) {
            if (call.kind == IoKind::Read && call.length == 512 && call.offset == c.badSector * 512 &&
                ++singleReads == kReadsBeforeRequest)
                (c.stop ? engine->StopRequested : engine->PauseRequested) = 1;
        });
        // The pause cases send no resume notice: Run reports the pause and is expected to carry on
        // to the end on this thread.
        engine->Run();

        EXPECT_TRUE(localReceiver.Of(WM_BAD_SECTOR).empty()) << Describe(localReceiver.messages);
        if (c.stop) {
            EXPECT_EQ(localReceiver.messages.back(), (Message{WM_JOB_ABORTED, 0, static_cast<uint32_t>(c.abortedAt)}));
            EXPECT_EQ(job.source->SingleSectorReads(c.badSector), kReadsBeforeRequest);
            EXPECT_EQ(job.destination->Sector(c.badSector), Slice(destinationBefore, c.badSector * 512, 512))
                << "no marker for a sector whose re-reads were cut short";
            EXPECT_EQ(job.destination->CountCalls(IoKind::Flush), 1u);
        } else {
            EXPECT_EQ(localReceiver.Of(WM_JOB_PAUSED).size(), 1u);
            EXPECT_EQ(localReceiver.messages.back().id, static_cast<uint32_t>(WM_JOB_FINISHED));
            EXPECT_EQ(job.source->SingleSectorReads(c.badSector), c.pausedReads);
            EXPECT_EQ(job.destination->Contents(), job.source->Contents());
        }
    }
}

TEST_F(CopyLoopTest, SectorNumbersAbove32BitsTravelSplit)
{
    DriveJob job = MakeCloneJob(m_io, 126 * 512, 126 * 512);
    auto engine = MakeEngine(job);
    job.source->Unplug();
    job.destination->Unplug();
    // With both drives unplugged the two calls would wait for them to come back. Setting
    // AbortRequested while the loss is being reported makes them return 0.
    m_receiver.onMessage = [&](const Message&) { engine->AbortRequested = 1; };  // give up at once
    std::vector<uint8_t> sector(512);
    engine->CurrentSector = 4294967296ull + 5;
    EXPECT_EQ(engine->ReadSectors(7, sector.data(), 512), 0);
    EXPECT_EQ(engine->WriteSectors(4294967296ull, sector.data(), 512), 0);
    // The high 32 bits travel in the first value and the low 32 in the second. The lost source is
    // reported at CurrentSector, 4294967296 + 5, which gives 1 and 5, and not at the 7 passed in;
    // the lost destination is reported at the sector being written, 4294967296, which gives 1 and
    // 0.
    EXPECT_EQ(m_receiver.messages,
              (std::vector<Message>{{WM_SOURCE_LOST, 1, 5}, {WM_DESTINATION_LOST, 1, 0}}));
}

}  // namespace
