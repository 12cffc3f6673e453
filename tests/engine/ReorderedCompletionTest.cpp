// SPDX-License-Identifier: GPL-3.0-or-later
// The copy loop with several requests in flight on each side, against a device double whose
// requests end out of order (of each two, the later one first) and some of which fail: the
// page must see exactly what it sees when the same job runs block by block, and the
// destination must hold the same bytes. Run directly on the test's thread; the prefetcher's,
// the writer's and the flusher's threads run as in a job (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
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
constexpr uint64_t kBatchSectors = kBatchBlocks * kBlockSectors;
constexpr unsigned kInFlight = 4;
// 30 blocks: seven batches of 4 and one of 2; 9 more sectors are the tail.
constexpr uint64_t kSectors = 30 * kBlockSectors + 9;
constexpr char kImagePath[] = "/media/usb/drive.hvim";
constexpr int kRunsForAReorder = 3;

struct ReorderCase {
    const char* name = "";
    int32_t mode = kJobClone;
    std::vector<uint64_t> badSectors = {};
    std::vector<uint64_t> failingWriteSectors = {};
    std::vector<uint64_t> zeroBatches = {};  // batches of the source that hold zeros only
    int retries = 0;
    uint32_t pauseAtCell = 0;  // on that source progress: Pause; resumed when the pause is reported
    uint32_t stopAtCell = 0;   // on that source progress: Stop
};

void PrintTo(const ReorderCase& c, std::ostream* out)
{
    *out << c.name;
}

struct Outcome {
    std::vector<Message> messages;
    std::vector<uint8_t> source;
    std::vector<uint8_t> destinationBefore;
    std::vector<uint8_t> destination;
    std::vector<IoCall> destinationCalls;
};

// Runs the job of `c` on a fresh double: block by block, or in batches with requests that end
// out of order.
Outcome RunJob(const ReorderCase& c, bool batched)
{
    FakeDeviceIo io;
    RecordingMessageBox boxes;
    RecordingReceiver receiver;

    FakeDisk& source = io.AddDrive(1, kSectors * kSector);
    source.FillPattern(1);
    auto content = source.Contents();
    for (uint64_t batch : c.zeroBatches)
        std::fill_n(content.begin() + batch * kBatchSectors * kSector, kBatchSectors * kSector, 0);
    source.SetContents(content);
    for (uint64_t sector : c.badSectors)
        source.SetBadSector(sector);

    PHYSIACALMEDIA sourceRecord = devicedouble::DriveRecord(source);
    PHYSIACALMEDIA destinationRecord;
    FakeDisk* destination = nullptr;
    if (c.mode == kJobCreateImage) {
        FakeDisk& imageDisk = io.AddDrive(2, 4 * kSectors * kSector);
        destinationRecord = devicedouble::DriveRecord(imageDisk);
        destinationRecord.ImagePath = kImagePath;
        destination = &io.AddImage(kImagePath);
    } else if (c.mode == kJobClone) {
        destination = &io.AddDrive(2, kSectors * kSector + 3 * kBlockBytes);
        destination->FillPattern(2);
        destinationRecord = devicedouble::DriveRecord(*destination);
    }
    std::vector<FakeDisk*> disks{&source};
    if (destination) {
        disks.push_back(destination);
        for (uint64_t sector : c.failingWriteSectors)
            destination->SetFailingWriteSector(sector);
    }
    for (FakeDisk* disk : disks) {
        disk->SetPreferredRequestBytes(batched ? kBatchBlocks * kBlockBytes : 0);
        disk->SetPreferredRequestsInFlight(kInFlight);
        if (batched)
            disk->SetOutOfOrderCompletions(2 * kBlockBytes);
    }
    sourceRecord.JobMode = destinationRecord.JobMode = c.mode;

    Outcome outcome;
    outcome.destinationBefore = destination ? destination->Contents() : std::vector<uint8_t>{};
    CCloneDiskCore engine(sourceRecord, destination ? &destinationRecord : nullptr, receiver, c.retries, io);
    EXPECT_FALSE(engine.IsRefused());
    engine.SetCellCounts(60, 60);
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
    if (destination) {
        outcome.destination = destination->Contents();
        outcome.destinationCalls = destination->Calls();
    }
    EXPECT_TRUE(boxes.Shown().empty()) << boxes.Texts();
    return outcome;
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& all, uint64_t firstSector, uint64_t endSector)
{
    return Slice(all, firstSector * kSector, (endSector - firstSector) * kSector);
}

// Whether some batch write ended (was logged) before one that lies in front of it.
bool WritesEndedOutOfOrder(const std::vector<IoCall>& calls)
{
    uint64_t furthest = 0;
    for (const IoCall& call : calls) {
        if (call.kind != IoKind::Write || call.length < 2 * kBlockBytes)
            continue;
        if (call.offset < furthest)
            return true;
        furthest = std::max(furthest, call.offset);
    }
    return false;
}

class ReorderedCompletionTest : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderedCompletionTest, ThePageSeesWhatItSeesBlockByBlock)
{
    const ReorderCase& c = GetParam();
    const Outcome single = RunJob(c, false);
    // The double holds a request back for a second one only so long: on a loaded machine a run
    // may end with every pair in order, and then it runs again.
    Outcome batched;
    for (int run = 0; run < kRunsForAReorder; ++run) {
        batched = RunJob(c, true);
        ASSERT_EQ(batched.messages, single.messages) << "out of order: " << Describe(batched.messages)
                                                     << "\nblock by block: " << Describe(single.messages);
        if (c.mode == kJobSurfaceScan || c.stopAtCell != 0 || WritesEndedOutOfOrder(batched.destinationCalls))
            break;
    }
    if (c.mode == kJobSurfaceScan)
        return;
    if (c.stopAtCell == 0) {
        EXPECT_TRUE(WritesEndedOutOfOrder(batched.destinationCalls)) << "the double did not reorder";
        EXPECT_EQ(batched.destination, single.destination);
        return;
    }
    // A stop keeps everything before it; past it, the batches in flight may have been written
    // (with the source's bytes), and nothing behind them.
    const uint64_t stoppedAt = batched.messages.back().Sector();
    ASSERT_EQ(batched.messages.back().id, static_cast<uint32_t>(WM_JOB_ABORTED));
    const uint64_t reachable = std::min(kSectors, (stoppedAt / kBatchSectors + kInFlight) * kBatchSectors);
    EXPECT_EQ(Bytes(batched.destination, 0, stoppedAt), Bytes(single.destination, 0, stoppedAt));
    for (uint64_t block = stoppedAt; block + kBlockSectors <= reachable; block += kBlockSectors) {
        const auto held = Bytes(batched.destination, block, block + kBlockSectors);
        EXPECT_TRUE(held == Bytes(batched.source, block, block + kBlockSectors) ||
                    held == Bytes(batched.destinationBefore, block, block + kBlockSectors))
            << "block at sector " << block << " is neither copied nor untouched";
    }
    const uint64_t total = batched.destination.size() / kSector;
    EXPECT_EQ(Bytes(batched.destination, reachable, total), Bytes(batched.destinationBefore, reachable, total));
}

// Cells of 32 sectors: block b reports cell b x 63 / 32.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ReorderedCompletionTest,
    ::testing::Values(
        ReorderCase{.name = "CleanClone"},
        // Batch 2 is held back behind batch 3, whose write ends first; batch 5 fails as well.
        ReorderCase{.name = "WritesFailInABatchWhoseSuccessorEndedFirst",
                    .failingWriteSectors = {2 * kBatchSectors + 70, 5 * kBatchSectors + 3, 5 * kBatchSectors + 200}},
        ReorderCase{.name = "ReadsFailInABatchWhoseSuccessorWasReadFirst",
                    .badSectors = {2 * kBatchSectors + 64, 4 * kBatchSectors + 5},
                    .retries = 1},
        ReorderCase{.name = "BadSectorsAndWriteErrorsTogether",
                    .badSectors = {kBatchSectors + 1, 6 * kBatchSectors + 100},
                    .failingWriteSectors = {3 * kBatchSectors + 10, 6 * kBatchSectors + 101},
                    .retries = 2},
        ReorderCase{.name = "SparseImage", .mode = kJobCreateImage, .zeroBatches = {1, 4, 5}},
        ReorderCase{.name = "SurfaceScan", .mode = kJobSurfaceScan, .badSectors = {3 * kBatchSectors + 9}},
        ReorderCase{.name = "PauseWithWritesInFlight", .pauseAtCell = 20},
        ReorderCase{.name = "StopWithWritesInFlight", .stopAtCell = 20},
        ReorderCase{.name = "PauseAndStopAroundAFailedRead",
                    .badSectors = {3 * kBatchSectors + 30},
                    .pauseAtCell = 18,
                    .stopAtCell = 30}),
    [](const ::testing::TestParamInfo<ReorderCase>& info) { return std::string(info.param.name); });

}  // namespace
