// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drive and volume arrivals and removals, as the system announces them.
//
// Every block device that comes or goes, a whole disk or a partition, is a volume arrival or
// removal; one that is a whole disk is a drive arrival or removal as well. A disk that stays
// in the system but gains, loses or swaps its medium, or changes its size (a loop device
// attached to or detached from its backing file, a card put into or taken out of a reader, a
// capacity change) counts as arriving (with a medium) or leaving (without one).
//
// Threading: the watcher runs its own monitor thread. The callback is called on that
// thread, never on the caller's, one event at a time and in the order the system announced
// them; a user-interface layer marshals the event to its own thread. The callback must not
// throw and must not call Stop() (Stop waits for the monitor thread, which is the thread the
// callback runs on). Start and Stop are called from one owning thread.
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class DeviceChange {
    Arrival,
    Removal,
    EventsLost,  // the system dropped announcements: anything may have come or gone
};

struct DeviceEvent {
    DeviceChange change = DeviceChange::Arrival;
    bool wholeDisk = false;  // a drive arrival or removal, not only a volume one
    std::string kernelName;  // "sdb", "sdb1", "loop3"; empty for EventsLost
    std::string deviceNode;  // "/dev/sdb1"; empty for EventsLost
};

class HotPlugWatcher {
public:
    using Callback = std::function<void(const DeviceEvent&)>;

    HotPlugWatcher();
    ~HotPlugWatcher();  // stops the watcher
    HotPlugWatcher(const HotPlugWatcher&) = delete;
    HotPlugWatcher& operator=(const HotPlugWatcher&) = delete;

    // Starts watching: every change announced after Start returned reaches the callback.
    // Returns false (and starts nothing) when the system's announcements cannot be received
    // or the watcher already runs.
    bool Start(Callback callback);
    // Stops watching and waits for the monitor thread to end; no callback runs after Stop
    // returned. Does nothing when the watcher does not run.
    void Stop();
    bool Running() const;

private:
    struct Monitor;
    std::unique_ptr<Monitor> m_monitor;
};

}  // namespace platform
