// SPDX-License-Identifier: GPL-3.0-or-later
// The progress page's side of an unplugged drive: device changes counted and followed by a
// hidden enumeration (timer 1), the presence checks of both sides, the lost messages waiting
// for their confirmation (timers 4 and 8), the unplugged-drive dialog until the drives are
// back, then the reopened handles and the resumed worker; or, when the user gives up, the end
// of the job.
//
// Beyond the device changes: a lost message that no scan confirms within 10 s is confirmed by
// the page itself (the worker saw the drive go; a drive can answer "gone" and still be
// listed), and while a side is missing it is looked for again every second (timer 9), since
// a file system mounted again or unmounted from a destination is announced by no device
// change. A side counts as back only when its drive answers, its image file system is
// mounted and, for a destination written raw, nothing of it is mounted (DriveReturn.h).
//
// The page never waits for the worker: to hand a returned drive's record to the engine and
// reopen its handle, it asks the worker to stop at its next safe point (the worker may be
// inside a read that takes minutes on a failing drive), goes on serving its events, and takes
// the drives back when the worker has stopped (timer 10). A drive back whose open is refused
// (another program holds it, its file system came back read-only) tells so once per return
// and is tried again every second, quietly, while the dialog stays and says why it waits.
// Once the job's end is reported, device changes are none of the page's business.
#include "job/ProgressControlDialog.h"

#include "controls/UiStrings.h"
#include "inventory/DriveEnumeration.h"
#include "inventory/DriveReunion.h"
#include "job/JobStrings.h"
#include "job/ScanControl.h"
#include "job/UiThreadPost.h"

#include <QPointer>

#include <algorithm>

using controls::LoadUiString;

namespace {

using Page = CProgressControlDialog;

size_t IndexOf(bool source)
{
    return source ? 0 : 1;
}

}  // namespace

bool CProgressControlDialog::JobRunning() const
{
    return m_engine && m_worker && !m_worker->HasEnded() && !m_jobEnded;
}

void CProgressControlDialog::ResetUnplugState()
{
    PendingDeviceEvents = 0;
    SourceMissing = 0;
    DestinationMissing = 0;
    for (size_t index : {0, 1}) {
        m_recordDue[index] = false;
        m_openRefused[index] = false;
    }
    if (m_removeDialog)
        m_removeDialog->RemoveDialogBusy = 0;
}

// The end of the job is being reported (the worker waits in that notification until the page
// has shown it, the completion box or the countdown included): nothing waits for drives or
// for the worker from here on, and a dialog still open ends.
void CProgressControlDialog::StopWaitingForDrives()
{
    m_jobEnded = true;
    for (int timerId : {kEnumerateTimer, kSourceLostTimer, kDestinationLostTimer, kRecheckTimer})
        KillTimer(timerId);
    PendingDeviceEvents = 0;
    ReleaseTakeBack();
    if (m_removeDialog && m_removeDialog->RemoveDialogBusy)
        m_removeDialog->SetDriveStates(SourceMissing, DestinationMissing);
}

// At job start: the image's file system is remembered, and the system's device changes reach
// the page from here on.
void CProgressControlDialog::StartUnplugHandling()
{
    if (m_jobMode == kJobCreateImage)
        m_imageFileSystem.Remember(m_destinationRecord.ImagePath);
    else if (m_jobMode == kJobRestoreImage)
        m_imageFileSystem.Remember(m_sourceRecord.ImagePath);
    if (!m_options.watchDeviceChanges)
        return;
    m_hotPlug = std::make_unique<platform::HotPlugWatcher>();
    // On the watcher's thread; the page stops the watcher before it goes.
    const bool watching = m_hotPlug->Start([this](const platform::DeviceEvent&) {
        PostToObjectThread(this, [page = QPointer<Page>(this)] {
            if (page)
                page->OnDeviceChange();
        });
    });
    // Without the system's announcements a lost drive is still confirmed by the page itself.
    if (!watching)
        m_hotPlug.reset();
}

void CProgressControlDialog::StopUnplugHandling()
{
    if (m_hotPlug)
        m_hotPlug->Stop();
    m_hotPlug.reset();
}

void CProgressControlDialog::OnDeviceChange()
{
    // Drives that come and go after the job has ended are none of the page's business.
    if (!JobRunning())
        return;
    if (PendingDeviceEvents == 0)
        SetTimer(kEnumerateTimer, 1);
    ++PendingDeviceEvents;
}

bool CProgressControlDialog::OnUnplugTimer(int timerId)
{
    switch (timerId) {
    case kEnumerateTimer:
        OnEnumerateTimer();
        return true;
    case kSourceLostTimer:
        KillTimer(kSourceLostTimer);
        OnLostPoll(Side::Source);
        return true;
    case kDestinationLostTimer:
        KillTimer(kDestinationLostTimer);
        OnLostPoll(Side::Destination);
        return true;
    case kRecheckTimer:
        KillTimer(kRecheckTimer);
        if (SourceMissing || DestinationMissing)
            OnDeviceChange();
        return true;
    case kTakeBackTimer:
        // Polled until the worker has stopped where it may.
        if (m_engine->WorkerParked())
            FinishTakeBack();
        return true;
    default:
        return false;
    }
}

void CProgressControlDialog::OnEnumerateTimer()
{
    KillTimer(kEnumerateTimer);
    // Not in the middle of a take-back (a failed reopen's message box runs events): later.
    if (m_takingBack) {
        SetTimer(kEnumerateTimer, kLostPollMs);
        return;
    }
    DriveList fresh;
    const int listed = m_options.enumerateDrives ? m_options.enumerateDrives(fresh) : LoadDrives(fresh);
    if (!listed) {
        SetTimer(kEnumerateTimer, 1);
        return;
    }
    m_drives = std::move(fresh);
    PendingDeviceEvents = std::min(PendingDeviceEvents - 1, 1);
    if (PendingDeviceEvents > 0) {
        SetTimer(kEnumerateTimer, 1);
        return;
    }
    PendingDeviceEvents = 0;
    ReconnectCheck();
}

// Returns whether the side counts as missing for this check.
bool CProgressControlDialog::PresenceCheck(Side side)
{
    const bool source = side == Side::Source;
    if (!source && m_jobMode == kJobSurfaceScan)
        return false;
    int& missing = source ? SourceMissing : DestinationMissing;
    int& confirmed = source ? SourceLossConfirmed : DestinationLossConfirmed;
    PHYSIACALMEDIA& record = source ? m_sourceRecord : m_destinationRecord;
    const size_t index = IndexOf(source);
    const bool imageSide = source ? m_jobMode == kJobRestoreImage : m_jobMode == kJobCreateImage;
    const bool rawDestination = !source && (m_jobMode == kJobClone || m_jobMode == kJobRestoreImage);

    if (missing) {
        DriveReturnServices services;
        services.io = m_options.deviceIo;
        services.mountPointsOnDrive = m_options.mountPointsOnDrive;
        const SideLookup lookup =
            LookForDrive(m_drives, record, imageSide ? &m_imageFileSystem : nullptr, rawDestination, true, services);
        m_waits[index] = lookup.wait;
        m_mountPoints[index] = JoinMountPoints(lookup.mountPoints);
        // Gone (again): when it comes back, that is a new return, told of anew.
        if (lookup.wait == SideWait::Drive)
            m_openRefused[index] = false;
        if (lookup.wait != SideWait::None)
            return true;
        // Back, maybe under another drive number or mount point: the engine takes the record
        // and a new handle when the drives are taken back.
        TakeFoundDrive(record, *lookup.found);
        if (imageSide)
            record.ImagePath = lookup.imagePath;
        confirmed = 0;
        m_recordDue[index] = true;
        if (!source)
            m_engine->OpenExistingImage = 1;
        ShowJobTexts();  // the drive's new name, or the image's new path
        if (m_openRefused[index]) {
            // Its open was refused before: it is tried again while the dialog stays.
            m_waits[index] = SideWait::Refused;
            return true;
        }
        missing = 0;
        return true;
    }
    // A record without a device id cannot be recognised in a list: only the worker can tell
    // that its drive went (its lost message).
    if (record.PnpDeviceId.empty() || FindSameDrive(m_drives, record))
        return false;
    if (m_engine->ThreadRunning)
        ResumeNotNeeded = 0;
    (source ? m_engine->ReopenSource : m_engine->ReopenDestination) = 1;
    missing = 1;
    confirmed = 1;
    m_waits[index] = SideWait::Drive;
    return true;
}

void CProgressControlDialog::ReconnectCheck()
{
    if (!JobRunning())
        return;
    const bool sourceMissing = PresenceCheck(Side::Source);
    const bool destinationMissing = PresenceCheck(Side::Destination);
    if (!sourceMissing && !destinationMissing)
        return;
    if (SourceMissing || DestinationMissing)
        SetTimer(kRecheckTimer, kRecheckMs);
    if (SideFound(Side::Source) && SideFound(Side::Destination))
        StartTakeBack();
    WaitInDialog();
}

// Whether the side is back, or back with its open refused before (to be tried again).
bool CProgressControlDialog::SideFound(Side side) const
{
    const bool source = side == Side::Source;
    return !(source ? SourceMissing : DestinationMissing) || m_waits[IndexOf(source)] == SideWait::Refused;
}

QString CProgressControlDialog::WaitNote(Side side) const
{
    const size_t index = IndexOf(side == Side::Source);
    switch (m_waits[index]) {
    case SideWait::FileSystem:
        return LoadUiString(kStrWaitingForImageFileSystem);
    case SideWait::Unmount:
        return LoadUiString(kStrUnmountToGoOn).arg(QString::fromStdString(m_mountPoints[index]));
    case SideWait::Refused:
        return LoadUiString(kStrBackButNotOpened);
    default:
        return QString();
    }
}

// The unplugged-drive dialog while a side is missing. A run that shows outdated states is
// ended and the loop shows the new ones; a nested call (from a timer inside the run) only
// ends it. When both sides are back the loop ends: the take-back goes on without it and
// shows it again if a side cannot be opened.
void CProgressControlDialog::WaitInDialog()
{
    CDiskRemoveDlg& dialog = *m_removeDialog;
    while (JobRunning()) {
        const QString sourceNote = WaitNote(Side::Source);
        const QString destinationNote = WaitNote(Side::Destination);
        // A dialog that shows just this already stays; the new states end it otherwise.
        if (dialog.RemoveDialogBusy && dialog.SourceUnplugged == SourceMissing &&
            dialog.DestinationUnplugged == DestinationMissing && dialog.SourceNote == sourceNote &&
            dialog.DestinationNote == destinationNote)
            return;
        const bool busy = dialog.RemoveDialogBusy != 0;
        dialog.SetDriveStates(SourceMissing, DestinationMissing);
        if (busy || (!SourceMissing && !DestinationMissing))
            return;  // the run that showed it goes on with the new states
        dialog.SourceNote = sourceNote;
        dialog.DestinationNote = destinationNote;
        dialog.JobMode = m_jobMode;
        dialog.RemoveDialogBusy = 1;
        const int result = dialog.DoModal();
        dialog.RemoveDialogBusy = 0;
        if (result != controls::IDOK && JobRunning()) {
            GiveUp();
            return;
        }
    }
}

// The worker is asked to stop at its next safe point; the page goes on serving its events
// and takes the drives back when the worker has stopped (FinishTakeBack).
void CProgressControlDialog::StartTakeBack()
{
    if (m_parking || !m_engine->RequestPark())
        return;  // under way already, or no worker left to stop
    m_parking = true;
    SetTimer(kTakeBackTimer, kTakeBackPollMs);
}

void CProgressControlDialog::ReleaseTakeBack()
{
    KillTimer(kTakeBackTimer);
    if (!m_parking)
        return;
    m_parking = false;
    m_engine->ReleasePark();
}

// The worker has stopped: the engine takes the returned records and reopens the handles, then
// the worker goes on (resumed when the unplug had paused it). A side whose open is refused
// stays missing and is waited for in the dialog, which the user can leave; without it the
// worker would wait with no way to give up.
void CProgressControlDialog::FinishTakeBack()
{
    KillTimer(kTakeBackTimer);
    if (!JobRunning() || !SideFound(Side::Source) || !SideFound(Side::Destination)) {
        ReleaseTakeBack();  // gone again meanwhile: waited for in the dialog as before
        return;
    }
    KillTimer(kRecheckTimer);
    m_takingBack = true;
    if (m_recordDue[0])
        m_engine->CopySourceRecord(m_sourceRecord);
    if (m_recordDue[1])
        m_engine->CopyDestinationRecord(m_destinationRecord);
    m_recordDue[0] = m_recordDue[1] = false;
    // A refusal is told once per return of the drive, not at every second's try.
    m_engine->ReopenHandles({.source = !m_openRefused[0], .destination = !m_openRefused[1]});
    m_takingBack = false;

    bool reopened = true;
    const auto settle = [&](Side side, std::atomic<int>& reopen, std::atomic<int>& waiting, int& missing) {
        const size_t index = IndexOf(side == Side::Source);
        if (reopen) {
            // Still on its dead handle: the worker keeps waiting for it rather than failing its
            // sectors.
            missing = 1;
            m_waits[index] = SideWait::Refused;
            m_openRefused[index] = true;
            reopened = false;
            return;
        }
        missing = 0;
        m_waits[index] = SideWait::None;
        m_openRefused[index] = false;
        waiting = 0;
    };
    settle(Side::Source, m_engine->ReopenSource, m_engine->SourceWaiting, SourceMissing);
    settle(Side::Destination, m_engine->ReopenDestination, m_engine->DestinationWaiting, DestinationMissing);
    if (!reopened) {
        ReleaseTakeBack();
        SetTimer(kRecheckTimer, kRecheckMs);
        WaitInDialog();
        return;
    }
    if (!ResumeNotNeeded && !m_engine->JobFinished) {
        // The notice first: a worker that goes straight to its end still reports the resume.
        m_engine->ResumeNoticePending = 1;
        if (!m_engine->ThreadRunning) {
            m_worker->Resume();
            m_engine->ThreadRunning = 1;
        }
        JobPaused = 0;
        ResumeNotNeeded = 1;
    }
    ReleaseTakeBack();
    WaitInDialog();  // a dialog still showing a side tried again ends
}

void CProgressControlDialog::GiveUp()
{
    KillTimer(kRecheckTimer);
    m_engine->AbortRequested = 1;
    ReleaseTakeBack();
    if (!m_engine->ThreadRunning) {
        m_worker->Resume();
        m_engine->ThreadRunning = 1;
    }
    m_sourceMap->StopBlinking();
    m_destinationMap->StopBlinking();
    SetTimer(kCloseTimer, 1);
    m_sourceMap->ResumeBlinking();
    m_destinationMap->ResumeBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrPause));
}

// WM_SOURCE_LOST and WM_DESTINATION_LOST: logged, then confirmed by a scan (or, after 10 s
// without one, by the page) before the worker is suspended.
void CProgressControlDialog::OnDriveLost(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    AddLogEntry(message, wParam, lParam);
    const Side side = message == WM_SOURCE_LOST ? Side::Source : Side::Destination;
    m_lostPolls[IndexOf(side == Side::Source)] = 0;
    OnLostPoll(side);
}

void CProgressControlDialog::OnLostPoll(Side side)
{
    const bool source = side == Side::Source;
    if (!JobRunning())
        return;
    int& confirmed = source ? SourceLossConfirmed : DestinationLossConfirmed;
    int& polls = m_lostPolls[IndexOf(source)];
    // The page found the drive gone and back before the worker told of its loss (a read on the
    // old handle that took long to fail): the drive's take-back releases the worker, or has
    // done so. There is nothing to confirm and no pause to make.
    const bool found = !(source ? SourceMissing : DestinationMissing);
    const bool reopenDue = source ? m_engine->ReopenSource != 0 : m_engine->ReopenDestination != 0;
    const bool workerWaits = source ? m_engine->SourceWaiting != 0 : m_engine->DestinationWaiting != 0;
    if (!confirmed && found && (reopenDue || !workerWaits)) {
        polls = 0;
        return;
    }
    if (!confirmed && ++polls > kUnconfirmedLossPolls) {
        // The worker found the drive gone and no scan saw it leave: it is taken as gone, and
        // looked for at once (it may answer again by now).
        int& missing = source ? SourceMissing : DestinationMissing;
        if (m_engine->ThreadRunning)
            ResumeNotNeeded = 0;
        (source ? m_engine->ReopenSource : m_engine->ReopenDestination) = 1;
        missing = 1;
        confirmed = 1;
        m_waits[IndexOf(source)] = SideWait::Drive;
        ConfirmLoss(side);
        OnDeviceChange();
        return;
    }
    if (!confirmed) {
        SetTimer(source ? kSourceLostTimer : kDestinationLostTimer, kLostPollMs);
        return;
    }
    ConfirmLoss(side);
}

void CProgressControlDialog::ConfirmLoss(Side side)
{
    if (m_engine->ThreadRunning) {
        // Reports the pause right here ("Paused", the button reads "&Resume") and suspends
        // the worker that waits for the drive.
        m_engine->SuspendForPause();
        JobPaused = 1;
    } else {
        ResumeNotNeeded = 0;
    }
    (side == Side::Source ? SourceLossConfirmed : DestinationLossConfirmed) = 0;
}
