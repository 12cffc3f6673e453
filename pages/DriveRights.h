// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's rights over the drives, as a user meets them: started without administrator
// rights it cannot open a drive, so the main window says so once at start-up and a set-up
// page's Next says it again before a job would fail on it. Where the system can start the
// program again with administrator rights (pkexec), the message offers that as a Yes/No
// question; otherwise it says how to start it.
#include <functional>

// What the message stands on; every empty member means the system's own.
struct DriveRightsService {
    // Whether this process may open a drive for reading (and writing).
    std::function<bool(int driveNumber, bool forWriting)> mayOpenDrive;
    // Whether it may open every drive the system lists for reading and writing.
    std::function<bool()> mayOpenDrives;
    // Whether the program can start itself again with administrator rights.
    std::function<bool()> canRestart;

    bool MayOpenDrive(int driveNumber, bool forWriting) const;
    bool MayOpenDrives() const;
    bool CanRestart() const;
};

enum class DriveRightsChoice {
    GoOn,     // look around without the rights (or nothing was offered)
    Restart,  // start the program again with administrator rights
};

// Shows the message (over the active window) and returns the user's choice.
DriveRightsChoice TellMissingDriveRights(const DriveRightsService& rights);
