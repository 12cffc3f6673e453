// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop in batches, run directly on the test's thread against the device double: a
// source that prefers long requests is read several blocks at a time, and the page must see
// exactly what it sees when the same job runs block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/CloneDiskCore.h"
#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;
using devicedouble::FakeDeviceIo;
using devicedouble::FakeDisk;
using devicedouble::IoCall;
using devicedouble::IoKind;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kBlockSectors = 63;
constexpr uint64_t kBlockBytes = kBlockSectors * kSector;
constexpr uint64_t kBatchBlocks = 4;
// 4 * 63 = 252 sectors, or 129024 bytes. Batches start at multiples of this, which the rounding in
// the parameterized test depends on.
constexpr uint64_t kBatchSectors = kBatchBlocks * kBlockSectors;
// Requests in flight on each side of the double's devices (FakeDisk::PreferredTransfers).
constexpr uint64_t kWritesInFlight = devicedouble::kPreferredRequestsInFlight;
constexpr char kImagePath[] = "/media/usb/drive.hvim";

// Half-open and counted in sectors: {252, 504} is exactly blocks 4 to 7.
struct SectorRange {
    uint64_t first;
    uint64_t end;  // exclusive
};

// The defaults describe a job without faults. With cells left at 0 no progress is sent, so
// pauseAtCell and stopAtCell only take effect when cells is set as well; 0 in either of them means
// no request.
struct BatchCase {
    const char* name = "";
    int32_t mode = kJobClone;
    uint64_t sectors = 0;
    std::vector<uint64_t> badSectors = {};
    std::vector<uint64_t> failingWriteSectors = {};
    std::vector<SectorRange> zeroRanges = {};  // of the source
    int retries = 0;
    uint32_t cells = 0;
    uint32_t pauseAtCell = 0;  // on that source progress: Pause; resumed when the pause is reported
    uint32_t stopAtCell = 0;   // on that source progress: Stop
};

// Test names in failure messages instead of the bytes of the case.
void PrintTo(const BatchCase& c, std::ostream* out)
{
    *out << c.name;
}

// Copies of everything the checks need, because the device double and the receiver are locals of
// RunJob and are gone when it returns. Both destination snapshots stay empty for a surface scan.
struct Outcome {
    std::vector<Message> messages;
    std::vector<uint8_t> source;
    std::vector<uint8_t> destinationBefore;
    std::vector<uint8_t> destination;
    std::vector<IoCall> sourceCalls;
    std::vector<IoCall> destinationCalls;
};

// Runs the job of `c` on a fresh double; `preferredRequestBytes` 0 keeps it block by block.
Outcome RunJob(const BatchCase& c, size_t preferredRequestBytes)
{
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;

    FakeDisk& source = io.AddDrive(1, c.sectors * kSector);
    source.FillPattern(1);
    // The zero ranges are cut into a copy of the pattern that is then written back whole; filling
    // the pattern after this step would overwrite them.
    auto content = source.Contents();
    for (const SectorRange& zeros : c.zeroRanges)
        std::fill(content.begin() + zeros.first * kSector, content.begin() + zeros.end * kSector, 0);
    source.SetContents(content);
    for (uint64_t sector : c.badSectors)
        source.SetBadSector(sector);
    source.SetPreferredRequestBytes(preferredRequestBytes);

    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord;
    FakeDisk* destination = nullptr;
    // The writes go to the image's own FakeDisk, not to the drive that holds it, so destination
    // points at the image. The failing sectors and the recorded calls then belong to the file.
    if (c.mode == kJobCreateImage) {
        FakeDisk& imageDisk = io.AddDrive(2, 4 * c.sectors * kSector);
        destinationRecord = devicedouble::DriveRecord(imageDisk);
        destinationRecord.ImagePath = kImagePath;
        destination = &io.AddImage(kImagePath);
    } else if (c.mode == kJobClone) {
        // The target is three blocks larger than the source and carries another pattern, so a
        // write past the job's last sector changes bytes that the comparisons look at.
        destination = &io.AddDrive(2, c.sectors * kSector + 3 * kBlockBytes);
        destination->FillPattern(2);
        destinationRecord = devicedouble::DriveRecord(*destination);
    }
    if (destination) {
        for (uint64_t sector : c.failingWriteSectors)
            destination->SetFailingWriteSector(sector);
    }
    // The mode goes into both records before the engine is built from them. In a surface scan
    // destination is still null here, and the engine gets nullptr instead of the second record.
    sourceRecord.JobMode = destinationRecord.JobMode = c.mode;

    Outcome outcome;
    // Taken before the engine exists, since setting up an image job already recreates the file.
    outcome.destinationBefore = destination ? destination->Contents() : std::vector<uint8_t>{};
    CCloneDiskCore engine(sourceRecord, destination ? &destinationRecord : nullptr, receiver, c.retries, io);
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning
    // Outcome can't do.
    EXPECT_FALSE(engine.IsRefused());
    engine.SetCellCounts(c.cells, c.cells);
    // The requests are raised while a message is being delivered, so they come at the same point
    // of the job in both runs, whatever the timing. A reported pause is answered at once with the
    // resume notice.
    receiver.onMessage = [&](const Message& m) {
        if (m.id == WM_SOURCE_PROGRESS && c.pauseAtCell != 0 && m.wParam == c.pauseAtCell)
            engine.PauseRequested = 1;
        if (m.id == WM_JOB_PAUSED)
            engine.ResumeNoticePending = 1;
        if (m.id == WM_SOURCE_PROGRESS && c.stopAtCell != 0 && m.wParam == c.stopAtCell)
            engine.StopRequested = 1;
    };
    EXPECT_EQ(engine.Run(), 1);

    outcome.messages = receiver.messages;
    outcome.source = source.Contents();
    outcome.sourceCalls = source.Calls();
    if (destination) {
        outcome.destination = destination->Contents();
        outcome.destinationCalls = destination->Calls();
    }
    EXPECT_TRUE(boxes.Shown().empty()) << boxes.Texts();
    return outcome;
}

bool IsRead(const IoCall& call, size_t length)
{
    // The length must match exactly; that is how batch reads, block reads and the tail's single
    // sectors are told apart.
    return call.kind == IoKind::Read && call.length == length;
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& all, uint64_t firstSector, uint64_t endSector)
{
    return Slice(all, firstSector * kSector, (endSector - firstSector) * kSector);
}

class BatchedCopyTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchedCopyTest, ThePageSeesWhatItSeesWithoutBatches)
{
    const BatchCase& c = GetParam();
    const Outcome single = RunJob(c, 0);
    const Outcome batched = RunJob(c, kBatchBlocks * kBlockBytes);

    ASSERT_EQ(batched.messages, single.messages) << "batched: " << Describe(batched.messages)
                                                 << "\nblock by block: " << Describe(single.messages);

    // The source really was read in batches, and single blocks were read only inside a
    // batch whose read failed.
    const auto& calls = batched.sourceCalls;
    // Without one good read of a full batch, an engine that ignored the preferred size would still
    // pass every comparison.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const IoCall& call) {
        return IsRead(call, kBatchBlocks * kBlockBytes) && call.result == platform::IoError::None;
    }));
    for (const IoCall& call : calls) {
        if (!IsRead(call, kBlockBytes))
            continue;
        // Whole division rounds down to the batch that holds the block. For bad sector 325 in
        // block 5, the block read at sector 315 gives 315 / 252 * 252 = 252, where a longer read
        // must have failed. The length only has to exceed one block because the last batch holds
        // just two.
        const uint64_t batchStart = call.offset / (kBatchSectors * kSector) * kBatchSectors * kSector;
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const IoCall& other) {
            return other.kind == IoKind::Read && other.offset == batchStart && other.length > kBlockBytes &&
                   other.result != platform::IoError::None;
        })) << "block read at sector " << call.offset / kSector << " outside a failed batch";
    }

    if (c.mode == kJobSurfaceScan)
        return;
    if (c.stopAtCell == 0) {
        EXPECT_EQ(batched.destination, single.destination);
        return;
    }
    // A stop may leave the rest of the batch it came in written, and the batches whose writes
    // were in flight behind it, and nothing further.
    const auto aborted = batched.messages.back();
    // The stop position is taken from this message, so with any other ending the checks below
    // would have no meaning.
    ASSERT_EQ(aborted.id, static_cast<uint32_t>(WM_JOB_ABORTED));
    const uint64_t stoppedAt = aborted.Sector();
    // Rounds up to the end of the batch the stop came in, then allows one more batch for each
    // further write in flight. A stop at block 9, sector 567, gives (567 + 251) / 252 * 252 = 756
    // before that allowance.
    const uint64_t batchEnd =
        (stoppedAt + kBatchSectors - 1) / kBatchSectors * kBatchSectors + (kWritesInFlight - 1) * kBatchSectors;
    const uint64_t total = batched.destination.size() / kSector;
    EXPECT_EQ(Bytes(batched.destination, 0, stoppedAt), Bytes(single.destination, 0, stoppedAt));
    // Which of these blocks got written depends on timing, but each must hold either the source's
    // data or the old content as a whole; a mixture of the two fails.
    for (uint64_t block = stoppedAt; block < batchEnd; block += kBlockSectors) {
        const auto held = Bytes(batched.destination, block, block + kBlockSectors);
        EXPECT_TRUE(held == Bytes(batched.source, block, block + kBlockSectors) ||
                    held == Bytes(batched.destinationBefore, block, block + kBlockSectors))
            << "block at sector " << block << " is neither copied nor untouched";
    }
    // total is the destination's size, so this also covers the extra blocks behind the job's
    // range.
    EXPECT_EQ(Bytes(batched.destination, batchEnd, total), Bytes(batched.destinationBefore, batchEnd, total));
}

// 18 blocks make four batches of 4 and a last one of 2; 7 more sectors are the tail.
constexpr uint64_t kWithTail = 18 * kBlockSectors + 7;

// kWithTail is 1141 sectors, so a cell is 1141 / 50 = 22 sectors. In the case with both requests,
// cell 22 is reported at block 8 (504 / 22) and cell 28 at block 10 (630 / 22), on either side of
// bad sector 597 in block 9, all within the batch of blocks 8 to 11. SparseImage has zeros as a
// whole batch, as one block inside a batch and as the end of the drive.
INSTANTIATE_TEST_SUITE_P(
    Jobs, BatchedCopyTest,
    ::testing::Values(
        BatchCase{.name = "CleanCloneWithShortLastBatchAndTail", .mode = kJobClone, .sectors = kWithTail, .cells = 50},
        BatchCase{.name = "ABatchFailsInItsMiddle",
                  .mode = kJobClone,
                  .sectors = kWithTail,
                  .badSectors = {5 * kBlockSectors + 10},
                  .retries = 2,
                  .cells = 50},
        BatchCase{.name = "BadSectorsInTheLastBatchBeforeTheTailAndInTheTail",
                  .mode = kJobClone,
                  .sectors = kWithTail,
                  .badSectors = {17 * kBlockSectors + 3, 18 * kBlockSectors + 2},
                  .retries = 1,
                  .cells = 50},
        BatchCase{.name = "AWriteErrorInsideABatchIsReportedAtItsBlock",
                  .mode = kJobClone,
                  .sectors = kWithTail,
                  .failingWriteSectors = {6 * kBlockSectors + 20},
                  .cells = 50},
        BatchCase{.name = "SurfaceScanWithBadSectors",
                  .mode = kJobSurfaceScan,
                  .sectors = kWithTail,
                  .badSectors = {2 * kBlockSectors + 1, 9 * kBlockSectors + 62},
                  .cells = 50},
        // With 50 cells of 22 sectors, block 9 (the second of the third batch) reports cell 25.
        BatchCase{.name = "PauseInsideABatch", .mode = kJobClone, .sectors = kWithTail, .cells = 50, .pauseAtCell = 25},
        BatchCase{.name = "StopInsideABatch", .mode = kJobClone, .sectors = kWithTail, .cells = 50, .stopAtCell = 25},
        BatchCase{.name = "PauseAndStopWhileABatchFallsBackToBlocks",
                  .mode = kJobClone,
                  .sectors = kWithTail,
                  .badSectors = {9 * kBlockSectors + 30},
                  .cells = 50,
                  .pauseAtCell = 22,
                  .stopAtCell = 28},
        BatchCase{.name = "SparseImage",
                  .mode = kJobCreateImage,
                  .sectors = 20 * kBlockSectors,
                  .zeroRanges = {{4 * kBlockSectors, 8 * kBlockSectors},
                                 {9 * kBlockSectors, 10 * kBlockSectors},
                                 {16 * kBlockSectors, 20 * kBlockSectors}},
                  .cells = 20}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(BatchedImageTest, ZeroBlocksOfANewImageAreNotWrittenAndTheFileKeepsItsLength)
{
    // 20 blocks are exactly five batches with no tail. Blocks 4 to 7 and 16 to 19 are zero, which
    // leaves 12 to be written.
    const uint64_t sectors = 20 * kBlockSectors;
    const BatchCase c{.name = "",
                      .mode = kJobCreateImage,
                      .sectors = sectors,
                      .zeroRanges = {{4 * kBlockSectors, 8 * kBlockSectors}, {16 * kBlockSectors, sectors}}};
    const Outcome batched = RunJob(c, kBatchBlocks * kBlockBytes);

    EXPECT_EQ(batched.destination, batched.source) << "the image reads back as the drive";
    uint64_t written = 0;
    for (const IoCall& call : batched.destinationCalls) {
        if (call.kind != IoKind::Write)
            continue;
        written += call.length;
        const uint64_t first = call.offset / kSector;
        const uint64_t end = first + call.length / kSector;
        // Two half-open ranges are apart when one ends at or before the start of the other, so a
        // write that only borders on a zero range passes.
        for (const SectorRange& zeros : c.zeroRanges)
            EXPECT_TRUE(end <= zeros.first || first >= zeros.end) << "zeros written at sector " << first;
    }
    // 20 - 8 = 12 blocks, or 387072 bytes. A block written twice would make the sum too large.
    EXPECT_EQ(written, 12 * kBlockBytes);
    // The file ends in zeros nothing wrote: its length is set before the flush.
    const auto& calls = batched.destinationCalls;
    ASSERT_GE(calls.size(), 2u);
    // For SetLength the recorded offset holds the new length, here 1260 * 512 = 645120 bytes.
    EXPECT_EQ(calls[calls.size() - 2].kind, IoKind::SetLength);
    EXPECT_EQ(calls[calls.size() - 2].offset, sectors * kSector);
    EXPECT_EQ(calls.back().kind, IoKind::Flush);
}

}  // namespace
