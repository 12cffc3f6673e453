// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy of the program per user. A later copy takes the per-user lock for its
// start-up check (waiting a moment for a copy that is busy with its own check), then asks a
// running copy through the per-user local socket to bring its window forward; when none
// answers it starts answering such requests itself.
#include "platform/Display.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The names of the lock and of the socket in the per-user runtime folder.
inline constexpr const char* kInstanceLockName = "GlobalMutexHV-SECTORVAULT";
inline constexpr const char* kInstanceSocketName = "DISK_SECTOR_VAULT_SINGLE_INSTANCE";

class ISingleInstance {
public:
    virtual ~ISingleInstance() = default;

    // Takes the lock, waiting at most waitMs for a copy that holds it. False when the wait
    // ran out. Where no lock can be made at all (no runtime folder) it returns true: the
    // program is not kept from starting by a check it cannot make. A folder in its place
    // that is not safe to use (a link, another user's, open to others) is said so and gives
    // false: the copy ends rather than run unguarded.
    virtual bool TryLock(int waitMs) = 0;
    virtual void Unlock() = 0;

    // Asks a running copy to bring its last active window forward. True when a running copy
    // took the request; false when none listens (also when a crashed copy left its socket).
    virtual bool AskRunningCopyToActivate() = 0;
    // Where the windows of the running copy that took the last request are (its answer says
    // so); nullopt when that is not known.
    virtual std::optional<DisplayPlace> RunningCopyPlace() const { return std::nullopt; }

    // Answers later copies from now on, telling them where this copy's windows are:
    // onActivate runs once per request, on a thread of the service. Replaces a socket a crashed copy left behind. False when it cannot listen.
    virtual bool StartListening(std::function<void()> onActivate) = 0;
    // Stops answering and removes the socket; later copies then start as the only one.
    virtual void StopListening() = 0;
};

// The operating system's service in the user's runtime folder.
std::unique_ptr<ISingleInstance> MakeSingleInstance();
// The same with the lock and the socket in <folder> (which must exist).
std::unique_ptr<ISingleInstance> MakeSingleInstance(const std::string& folder);

}  // namespace platform
