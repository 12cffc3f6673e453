// SPDX-License-Identifier: GPL-3.0-or-later
// The destination flusher on its own: a flush runs on its thread while the caller goes on, its
// result is handed over once, and nothing ends before the flush under way has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/DestinationFlusher.h"

using namespace std::chrono_literals;
using platform::IoError;
using platform::IoStatus;

namespace {

// A device whose flush waits until the test opens the gate, and then answers `flushResult`.
class GatedDevice final : public platform::IDevice {
public:
    IoStatus ReadAt(uint64_t, void*, size_t) override { return {}; }
    IoStatus WriteAt(uint64_t, const void*, size_t) override
    {
        ++writes;
        return {};
    }
    // Announces itself before it blocks, so WaitUntilFlushing can return while the flush is held.
    // The wait gives up the mutex, which lets Open in. The count rises just before the return, so
    // a count of 1 means the flush has passed the gate.
    IoStatus Flush() override
    {
        std::unique_lock lock(mutex);
        flushing = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        flushing = false;
        ++flushes;
        return flushResult;
    }
    IoStatus GetGeometry(platform::DiskGeometry&) override { return {IoError::Failed, 0}; }
    IoStatus GetSize(int64_t&) override { return {IoError::Failed, 0}; }

    // Call this while the gate is still closed. Once it is open, Flush sets and clears the flag
    // under one hold of the mutex, and a caller arriving later would wait on.
    void WaitUntilFlushing()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return flushing; });
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool flushing = false;
    // Nothing closes the gate again, so a second flush on the same device goes straight through.
    bool open = false;
    IoStatus flushResult;
    std::atomic<int> writes{0};
    std::atomic<int> flushes{0};
};

TEST(DestinationFlusherTest, FlushesAlongsideTheCallerAndHandsTheResultOverOnce)
{
    GatedDevice device;
    CDestinationFlusher flusher;
    ASSERT_TRUE(flusher.Start(device, 42));
    device.WaitUntilFlushing();
    EXPECT_TRUE(device.WriteAt(0, nullptr, 0).ok()) << "the caller writes on while the flush runs";
    // The refused sector 43 leaves no trace: the result collected below is still that of 42.
    EXPECT_FALSE(flusher.Start(device, 43)) << "one flush at a time";

    std::atomic<bool> idle{false};
    std::thread page([&] {
        flusher.WaitIdle();
        idle = true;
    });
    // Gives the other thread time to return too early. A slow machine can hide such a fault but
    // can't fail a correct flusher.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(idle.load()) << "WaitIdle waits for the flush under way";
    device.Open();
    page.join();
    EXPECT_TRUE(idle.load());

    const std::optional<CDestinationFlusher::Result> result = flusher.Collect();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->sector, 42u);
    EXPECT_TRUE(result->status.ok());
    EXPECT_FALSE(flusher.Collect().has_value()) << "a result is handed over once";

    // Set between two flushes: the first result has been collected and the second flush has not
    // started, so no thread reads the field now.
    device.flushResult = IoStatus{IoError::DeviceGone, 19};
    ASSERT_TRUE(flusher.Start(device, 77));
    // No WaitIdle comes first, so Collect itself has to wait for the flush just started to have a
    // result to give.
    const auto failed = flusher.Collect();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->sector, 77u);
    EXPECT_EQ(failed->status.error, IoError::DeviceGone);
    EXPECT_EQ(device.flushes.load(), 2);
}

TEST(DestinationFlusherTest, EndingTheFlusherWaitsForTheFlushUnderWay)
{
    GatedDevice device;
    auto flusher = std::make_unique<CDestinationFlusher>();
    ASSERT_TRUE(flusher->Start(device, 1));
    device.WaitUntilFlushing();
    // The gate needs a thread of its own, because the reset below blocks this one until the flush
    // has ended.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        device.Open();
    });
    flusher.reset();
    EXPECT_EQ(device.flushes.load(), 1) << "the device may be closed now: nothing flushes it any more";
    opener.join();

    CDestinationFlusher unused;  // never started: ends without a thread
}

}  // namespace
