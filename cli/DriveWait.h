// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's wait for an unplugged drive. The receiver hands over each lost message
// (on the worker's thread); the main loop calls Poll, which suspends the worker ("Paused"),
// says what the job waits for, looks for the drive every half second and, once it is back
// (DriveReturn.h: found, answering, its image file system mounted, nothing of a raw
// destination mounted), takes its new drive number or path, reopens it and resumes the
// worker ("Resumed"). GiveUp ends the wait: the worker's pending read or write fails at once.
#include "cli/Console.h"
#include "inventory/ImageFileSystem.h"
#include "inventory/PhysicalMedia.h"
#include "job/DriveReturn.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

class CCloneDiskCore;
class CWorkerThread;

class CCliDriveWait {
public:
    struct Services {
        std::function<int(DriveList&)> enumerateDrives;  // LoadDrives when empty
        DriveReturnServices drives;
    };

    // `source` and `destination` (null for a surface scan) are the job's records; the wait
    // keeps its own copies of them.
    CCliDriveWait(CCloneDiskCore& engine, CWorkerThread& worker, int32_t mode, const PHYSIACALMEDIA& source,
                  const PHYSIACALMEDIA* destination, CConsole& console, Services services = {});

    // On the worker's thread, from the lost message of that side.
    void DriveLost(bool source);
    // On the main thread, every pass of its loop.
    void Poll();
    bool Waiting() const { return m_missing[0] || m_missing[1]; }
    // On the main thread: no more waiting; the worker ends its run.
    void GiveUp();

private:
    void TakeLoss(bool source);
    void LookAgain();
    void Resume();
    void Tell(bool source, SideWait wait, const std::string& mountPoints);
    std::string WhatIsAwaited(bool source, SideWait wait, const std::string& mountPoints) const;

    CCloneDiskCore& m_engine;
    CWorkerThread& m_worker;
    int32_t m_mode;
    PHYSIACALMEDIA m_records[2];
    CImageFileSystem m_imageFileSystem;
    CConsole& m_console;
    Services m_services;
    std::atomic<bool> m_lost[2] = {false, false};  // handed over, not yet taken
    bool m_missing[2] = {false, false};
    SideWait m_told[2] = {SideWait::None, SideWait::None};
    std::string m_toldMounts[2];
    std::chrono::steady_clock::time_point m_nextLook;
};
