// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's wait for an unplugged drive: suspend, say what is awaited, look again,
// reopen and resume.
#include "cli/DriveWait.h"

#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"
#include "inventory/DriveEnumeration.h"
#include "inventory/DriveReunion.h"

namespace {

// Least time between the starts of two looks; Poll itself is called far more often.
constexpr auto kLookInterval = std::chrono::milliseconds(500);
constexpr const char* kGiveUpHint = " Press Ctrl-C to give up.";

// Index of a side in all the two-element arrays of the class: 0 is the source, 1 the destination.
size_t IndexOf(bool source)
{
    return source ? 0 : 1;
}

}  // namespace

CCliDriveWait::CCliDriveWait(CCloneDiskCore& engine, CWorkerThread& worker, int32_t mode,
                             const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination, CConsole& console,
                             Services services)
    : m_engine(engine), m_worker(worker), m_mode(mode), m_console(console), m_services(std::move(services))
{
    // The job fields are set one by one after the copy, because the engine is later given these
    // records in place of the ones it started with.
    m_records[0] = std::move(*CopyDriveRecord(source));
    m_records[0].JobMode = source.JobMode;
    m_records[0].ImagePath = source.ImagePath;
    m_records[0].ImageSize = source.ImageSize;
    if (destination) {
        m_records[1] = std::move(*CopyDriveRecord(*destination));
        m_records[1].JobMode = destination->JobMode;
        m_records[1].ImagePath = destination->ImagePath;
        m_records[1].FreeSpace = destination->FreeSpace;
    }
    // Only the side that holds the image file has a file system to remember: the destination when
    // an image is created, the source when one is restored. It is noted now, while the drive is
    // still there.
    if (mode == kJobCreateImage)
        m_imageFileSystem.Remember(m_records[1].ImagePath);
    else if (mode == kJobRestoreImage)
        m_imageFileSystem.Remember(m_records[0].ImagePath);
}

// Sets an atomic flag and nothing else, as this runs on the worker's thread. Poll does the rest on
// the main thread, so the other members need no lock.
void CCliDriveWait::DriveLost(bool source)
{
    m_lost[IndexOf(source)] = true;
}

void CCliDriveWait::Poll()
{
    for (const bool source : {true, false}) {
        // Reading and clearing are one step, so a loss reported at the same moment is either taken
        // now or left for the next pass.
        if (m_lost[IndexOf(source)].exchange(false))
            TakeLoss(source);
    }
    if (Waiting() && std::chrono::steady_clock::now() >= m_nextLook)
        LookAgain();
}

// Marks the side for reopening before the worker is suspended; Resume later reads the same engine
// flag to see whether the side was opened again.
void CCliDriveWait::TakeLoss(bool source)
{
    const size_t index = IndexOf(source);
    (source ? m_engine.ReopenSource : m_engine.ReopenDestination) = 1;
    // When the second side is lost while the job already waits for the first, the worker is
    // suspended already and must not be suspended again.
    if (m_engine.ThreadRunning)
        m_engine.SuspendForPause();  // "Paused"
    m_missing[index] = true;
    Tell(source, SideWait::Drive, {});
    // Due at once, so the same Poll goes on to the first look without waiting half a second.
    m_nextLook = std::chrono::steady_clock::now();
}

// One look for each side still missing. A side that is found stays found while the other is waited
// for, and the worker resumes only when neither is missing.
void CCliDriveWait::LookAgain()
{
    // Counted from the start of the look and set before anything can return, so a failed
    // enumeration is also retried at this pace. If listing takes 200 ms, the next look is due 300
    // ms after it ends.
    m_nextLook = std::chrono::steady_clock::now() + kLookInterval;
    DriveList drives;
    const int listed = m_services.enumerateDrives ? m_services.enumerateDrives(drives) : LoadDrives(drives);
    if (!listed)
        return;
    for (const bool source : {true, false}) {
        const size_t index = IndexOf(source);
        if (!m_missing[index])
            continue;
        PHYSIACALMEDIA& record = m_records[index];
        // The side whose record is the disk holding the image file; the other side is a drive read
        // or written directly.
        const bool imageSide = source ? m_mode == kJobRestoreImage : m_mode == kJobCreateImage;
        // A clone or a restore writes to the drive itself, so its destination must have nothing
        // mounted. The destination of an image job needs its file system mounted instead.
        const bool rawDestination = !source && (m_mode == kJobClone || m_mode == kJobRestoreImage);
        const SideLookup lookup = LookForDrive(drives, record, imageSide ? &m_imageFileSystem : nullptr,
                                               rawDestination, true, m_services.drives);
        if (lookup.wait != SideWait::None) {
            Tell(source, lookup.wait, JoinMountPoints(lookup.mountPoints));
            continue;
        }
        // The kept record is updated first, then handed to the engine, so a later loss starts from
        // the drive number and path found now.
        TakeFoundDrive(record, *lookup.found);
        if (imageSide)
            record.ImagePath = lookup.imagePath;
        if (source) {
            m_engine.CopySourceRecord(record);
        } else {
            m_engine.CopyDestinationRecord(record);
            // Must be set before Resume reopens the handles.
            m_engine.OpenExistingImage = 1;
        }
        m_missing[index] = false;
    }
    if (!Waiting())
        Resume();
}

// Reopens the lost sides and lets the worker go on only if that worked for both. Otherwise the
// wait continues with the next look.
void CCliDriveWait::Resume()
{
    m_engine.ReopenHandles();
    // A side that could not be opened again is waited for on.
    for (const bool source : {true, false}) {
        const size_t index = IndexOf(source);
        // Still set after ReopenHandles means that the side could not be opened.
        if (source ? m_engine.ReopenSource : m_engine.ReopenDestination) {
            m_missing[index] = true;
            // Forgets what was said, so the next look tells the user again what this side waits
            // for.
            m_told[index] = SideWait::None;
        } else {
            (source ? m_engine.SourceWaiting : m_engine.DestinationWaiting) = 0;
        }
    }
    if (Waiting())
        return;
    m_told[0] = m_told[1] = SideWait::None;
    // The notice first: a worker that goes straight to its end still reports the resume.
    m_engine.ResumeNoticePending = 1;  // "Resumed"
    // ThreadRunning tells whether the worker is suspended; it is kept in step with each suspend
    // and resume so that these stay paired.
    if (!m_engine.ThreadRunning) {
        m_worker.Resume();
        m_engine.ThreadRunning = 1;
    }
}

// Clears the missing sides so that Poll stops looking, then lets the worker run to its end.
void CCliDriveWait::GiveUp()
{
    m_missing[0] = m_missing[1] = false;
    // Set before the worker is resumed, so that it finds the request as soon as it runs.
    m_engine.AbortRequested = 1;
    // A loss not yet taken by Poll has not suspended the worker; it then needs no resume.
    if (!m_engine.ThreadRunning) {
        m_worker.Resume();
        m_engine.ThreadRunning = 1;
    }
}

void CCliDriveWait::Tell(bool source, SideWait wait, const std::string& mountPoints)
{
    const size_t index = IndexOf(source);
    // A look every half second would otherwise print two identical notes a second. A change in the
    // mount points alone is told again.
    if (m_told[index] == wait && m_toldMounts[index] == mountPoints)
        return;
    m_told[index] = wait;
    m_toldMounts[index] = mountPoints;
    m_console.Note(WhatIsAwaited(source, wait, mountPoints) + kGiveUpHint);
}

std::string CCliDriveWait::WhatIsAwaited(bool source, SideWait wait, const std::string& mountPoints) const
{
    const PHYSIACALMEDIA& record = m_records[IndexOf(source)];
    const std::string side = source ? "source" : "destination";
    switch (wait) {
    case SideWait::FileSystem:
        return "Waiting for the file system of the image file (" + m_imageFileSystem.Identity() +
               ", mounted at " + m_imageFileSystem.OriginalMountPoint() + " before) to be mounted again.";
    case SideWait::Unmount:
        return "The " + side + " drive is back, but mounted at " + mountPoints + ": unmount it to go on.";
    default:
        return "Waiting for the " + side + " drive " + record.Model + " (serial " + record.SerialNumber +
               ") to come back.";
    }
}
