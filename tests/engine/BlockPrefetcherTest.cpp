// SPDX-License-Identifier: GPL-3.0-or-later
// The prefetcher on its own: batches in order with their data, a bounded read-ahead, nothing
// new started while a failed batch is with the loop, and a stop in the middle of a range.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/BlockPrefetcher.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kSectorsPerBlock = 2;
constexpr uint32_t kBlockBytes = 8;
constexpr uint32_t kBlocksPerBatch = 3;

CBlockPrefetcher::Shape ShapeOf(uint64_t blocks)
{
    return {.firstSector = 100, .blockCount = blocks, .sectorsPerBlock = kSectorsPerBlock,
            .blockBytes = kBlockBytes, .blocksPerBatch = kBlocksPerBatch, .depth = 3, .readers = 2};
}

// Records the first sector of every read and fills the buffer with it; fails where told.
// Reads behind the failing one take a while, so that the failure is known before they end.
struct RecordingRead {
    bool operator()(uint64_t firstSector, uint8_t* buffer, uint32_t length)
    {
        {
            std::lock_guard lock(mutex);
            starts.push_back(firstSector);
        }
        for (uint32_t i = 0; i < length; ++i)
            buffer[i] = static_cast<uint8_t>(firstSector);
        if (firstSector > failAt)
            std::this_thread::sleep_for(20ms);
        return firstSector != failAt;
    }
    std::vector<uint64_t> Starts()
    {
        std::lock_guard lock(mutex);
        return starts;
    }
    uint64_t failAt = UINT64_MAX;
    std::mutex mutex;
    std::vector<uint64_t> starts;
};

TEST(BlockPrefetcherTest, HandsOverEveryBatchInOrderWithAShortLastOne)
{
    RecordingRead read;
    CBlockPrefetcher prefetcher;
    ASSERT_TRUE(prefetcher.Start(std::ref(read), ShapeOf(8)));  // batches of 3, 3 and 2 blocks
    std::vector<std::pair<uint64_t, uint32_t>> seen;
    while (const CBlockPrefetcher::Batch* batch = prefetcher.Next()) {
        ASSERT_TRUE(batch->readOk);
        EXPECT_EQ(batch->data[batch->blocks * kBlockBytes - 1], static_cast<uint8_t>(batch->firstSector));
        seen.emplace_back(batch->firstSector, batch->blocks);
        prefetcher.Release();
    }
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint32_t>>{{100, 3}, {106, 3}, {112, 2}}));
    EXPECT_EQ(read.Starts().size(), 3u);
}

TEST(BlockPrefetcherTest, ReadsAtMostItsBuffersAheadAndNothingNewBehindAFailedBatch)
{
    RecordingRead read;
    read.failAt = 124;  // the fifth batch
    CBlockPrefetcher prefetcher;
    ASSERT_TRUE(prefetcher.Start(std::ref(read), ShapeOf(30)));  // 10 batches

    const CBlockPrefetcher::Batch* first = prefetcher.Next();
    ASSERT_TRUE(first && first->readOk);
    // On a loaded machine the readers may take a while to fill the buffers; once they have,
    // a further pause must not see a fourth read.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (read.Starts().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(read.Starts().size(), 3u) << "three buffers, one of them still with the loop";
    prefetcher.Release();

    uint64_t expected = 106;
    for (int i = 0; i < 3; ++i, expected += 6) {
        const CBlockPrefetcher::Batch* batch = prefetcher.Next();
        ASSERT_TRUE(batch && batch->readOk);
        EXPECT_EQ(batch->firstSector, expected);
        prefetcher.Release();
    }
    const CBlockPrefetcher::Batch* failed = prefetcher.Next();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->firstSector, 124u);
    EXPECT_FALSE(failed->readOk);
    std::this_thread::sleep_for(30ms);
    // The sixth batch may have been under way when the fifth failed; the seventh waits.
    EXPECT_LE(read.Starts().size(), 6u);
    prefetcher.Release();

    for (expected = 130; const CBlockPrefetcher::Batch* batch = prefetcher.Next(); expected += 6) {
        EXPECT_EQ(batch->firstSector, expected);
        EXPECT_TRUE(batch->readOk);
        prefetcher.Release();
    }
    EXPECT_EQ(expected, 160u);
    EXPECT_EQ(read.Starts().size(), 10u);
}

TEST(BlockPrefetcherTest, StopsWithReadersWaitingForBuffers)
{
    RecordingRead read;
    CBlockPrefetcher prefetcher;
    ASSERT_TRUE(prefetcher.Start(std::ref(read), ShapeOf(300)));
    ASSERT_NE(prefetcher.Next(), nullptr);
    std::this_thread::sleep_for(10ms);
    prefetcher.Stop();  // joins its threads; nothing is read afterwards
    const size_t reads = read.Starts().size();
    EXPECT_LE(reads, 3u);
    EXPECT_EQ(prefetcher.Next(), nullptr);
}

}  // namespace
