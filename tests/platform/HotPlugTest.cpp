// SPDX-License-Identifier: GPL-3.0-or-later
// The hot-plug watcher on the running system: loop devices attached and detached by the test
// (root only). Other processes may attach devices meanwhile, so the tests look for their own.
#include "platform/HotPlug.h"

#include "tests/support/devices/FileSystems.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::DeviceChange;
using platform::DeviceEvent;

constexpr auto kEventTimeout = 10s;
constexpr uint64_t kDiskBytes = 16ull << 20;

// Collects what the watcher reports on its thread, for the test thread to wait on.
class EventLog {
public:
    platform::HotPlugWatcher::Callback Callback()
    {
        return [this](const DeviceEvent& event) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back(event);
            }
            m_changed.notify_all();
        };
    }

    bool WaitFor(DeviceChange change, bool wholeDisk, const std::string& kernelName)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kEventTimeout, [&] {
            for (const DeviceEvent& event : m_events) {
                if (event.change == change && event.wholeDisk == wholeDisk &&
                    event.kernelName == kernelName && event.deviceNode == "/dev/" + kernelName)
                    return true;
            }
            return false;
        });
    }

    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DeviceEvent> m_events;
};

struct BackingFile {
    mwtest::TempDir dir;
    std::string path = dir.File("disk.img");
    explicit BackingFile(const mwtest::Bytes& content) { mwtest::WriteFile(path, content); }
};

TEST(HotPlugWatcher, ReportsALoopDeviceAttachedAndDetachedAsADrive)
{
    MW_REQUIRE_LOOP_DEVICES();
    EventLog log;
    platform::HotPlugWatcher watcher;
    ASSERT_TRUE(watcher.Start(log.Callback()));
    BackingFile backing(mwtest::Bytes(kDiskBytes, 0));

    mwtest::LoopAttachment loop(backing.path, {});
    EXPECT_TRUE(log.WaitFor(DeviceChange::Arrival, true, loop.KernelName()));
    const std::string name = loop.KernelName();
    loop.Detach();
    EXPECT_TRUE(log.WaitFor(DeviceChange::Removal, true, name));
}

// A drive that stays but changes its size (a loop device whose file grew, told so with
// LOOP_SET_CAPACITY) is another drive than before: it arrives again.
TEST(HotPlugWatcher, ReportsADriveWhoseSizeChangedAsArrivingAgain)
{
    MW_REQUIRE_LOOP_DEVICES();
    BackingFile backing(mwtest::Bytes(kDiskBytes, 0));
    mwtest::LoopAttachment loop(backing.path, {});
    EventLog log;
    platform::HotPlugWatcher watcher;
    ASSERT_TRUE(watcher.Start(log.Callback()));

    ASSERT_EQ(::truncate(backing.path.c_str(), 2 * kDiskBytes), 0);
    const int fd = ::open(loop.Node().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ioctl(fd, LOOP_SET_CAPACITY, 0), 0);
    ::close(fd);
    EXPECT_TRUE(log.WaitFor(DeviceChange::Arrival, true, loop.KernelName()));
}

TEST(HotPlugWatcher, ReportsPartitionsAsVolumes)
{
    MW_REQUIRE_LOOP_DEVICES();
    EventLog log;
    platform::HotPlugWatcher watcher;
    ASSERT_TRUE(watcher.Start(log.Callback()));
    BackingFile backing(mwtest::ImageWithOnePartition(kDiskBytes));

    mwtest::LoopAttachment loop(backing.path, {.partitionScan = true});
    const std::string partition = loop.KernelName() + "p1";
    mwtest::FirstPartition(loop.Node(), kDiskBytes);
    EXPECT_TRUE(log.WaitFor(DeviceChange::Arrival, false, partition));
    loop.Detach();
    EXPECT_TRUE(log.WaitFor(DeviceChange::Removal, false, partition));
}

TEST(HotPlugWatcher, StartsOnceStopsForGoodAndStartsAgain)
{
    MW_REQUIRE_LOOP_DEVICES();
    EventLog log;
    platform::HotPlugWatcher watcher;
    EXPECT_FALSE(watcher.Running());
    ASSERT_TRUE(watcher.Start(log.Callback()));
    EXPECT_FALSE(watcher.Start(log.Callback())) << "a second start while running";
    watcher.Stop();
    watcher.Stop();
    EXPECT_FALSE(watcher.Running());
    // Devices other tests attached while it ran may have been reported; nothing may come now.
    const size_t reportedWhileRunning = log.Count();

    {
        BackingFile backing(mwtest::Bytes(kDiskBytes, 0));
        mwtest::LoopAttachment loop(backing.path, {});
        loop.Detach();
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Count(), reportedWhileRunning) << "an event arrived after Stop";

    ASSERT_TRUE(watcher.Start(log.Callback()));
    BackingFile backing(mwtest::Bytes(kDiskBytes, 0));
    mwtest::LoopAttachment loop(backing.path, {});
    EXPECT_TRUE(log.WaitFor(DeviceChange::Arrival, true, loop.KernelName()));
}

}  // namespace
