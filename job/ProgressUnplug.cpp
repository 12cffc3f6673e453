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

bool CProgressControlDialog::WorkerAlive() const
{
    return m_engine && m_worker && !m_worker->HasEnded();
}

void CProgressControlDialog::ResetUnplugState()
{
    PendingDeviceEvents = 0;
    SourceMissing = 0;
    DestinationMissing = 0;
    if (m_removeDialog)
        m_removeDialog->RemoveDialogBusy = 0;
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
    if (!WorkerAlive())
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
    default:
        return false;
    }
}

void CProgressControlDialog::OnEnumerateTimer()
{
    KillTimer(kEnumerateTimer);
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
        if (lookup.wait != SideWait::None)
            return true;
        // Back, maybe under another drive number or mount point: the engine takes the record
        // now; its handle is replaced once the dialog loop has ended.
        TakeFoundDrive(record, *lookup.found);
        if (imageSide)
            record.ImagePath = lookup.imagePath;
        missing = 0;
        confirmed = 0;
        if (source) {
            m_engine->CopySourceRecord(record);
        } else {
            m_engine->CopyDestinationRecord(record);
            m_engine->OpenExistingImage = 1;
        }
        ShowJobTexts();  // the drive's new name, or the image's new path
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
    if (!WorkerAlive())
        return;
    const bool sourceMissing = PresenceCheck(Side::Source);
    const bool destinationMissing = PresenceCheck(Side::Destination);
    if (!sourceMissing && !destinationMissing)
        return;
    if (SourceMissing || DestinationMissing)
        SetTimer(kRecheckTimer, kRecheckMs);

    CDiskRemoveDlg& dialog = *m_removeDialog;
    const auto noteFor = [this](Side side) {
        const size_t index = IndexOf(side == Side::Source);
        switch (m_waits[index]) {
        case SideWait::FileSystem:
            return LoadUiString(kStrWaitingForImageFileSystem);
        case SideWait::Unmount:
            return LoadUiString(kStrUnmountToGoOn).arg(QString::fromStdString(m_mountPoints[index]));
        default:
            return QString();
        }
    };
    for (;;) {
        const QString sourceNote = noteFor(Side::Source);
        const QString destinationNote = noteFor(Side::Destination);
        // A dialog that shows just this already stays; the new states end it otherwise.
        if (dialog.RemoveDialogBusy && dialog.SourceUnplugged == SourceMissing &&
            dialog.DestinationUnplugged == DestinationMissing && dialog.SourceNote == sourceNote &&
            dialog.DestinationNote == destinationNote)
            return;
        const bool busy = dialog.RemoveDialogBusy != 0;
        dialog.SetDriveStates(SourceMissing, DestinationMissing);
        if (busy)
            return;  // the run that showed it goes on with the new states
        if (!SourceMissing && !DestinationMissing) {
            // Back (maybe before the dialog was needed). A side whose drive cannot be opened
            // again is missing once more and waited for in the dialog, which the user can
            // leave; without it the worker would wait with no way to give up.
            if (DrivesBack())
                return;
            continue;
        }
        dialog.SourceNote = sourceNote;
        dialog.DestinationNote = destinationNote;
        dialog.JobMode = m_jobMode;
        dialog.RemoveDialogBusy = 1;
        const int result = dialog.DoModal();
        dialog.RemoveDialogBusy = 0;
        if (result != controls::IDOK) {
            GiveUp();
            return;
        }
        if (!WorkerAlive())
            return;
    }
}

// Returns false when a side could not be opened again (it counts as missing again).
bool CProgressControlDialog::DrivesBack()
{
    KillTimer(kRecheckTimer);
    m_engine->ReopenHandles();
    // A side that could not be opened again stays missing: the worker keeps waiting for it
    // rather than failing its sectors on a dead handle.
    bool reopened = true;
    if (m_engine->ReopenSource) {
        SourceMissing = 1;
        reopened = false;
    } else {
        m_engine->SourceWaiting = 0;
    }
    if (m_engine->ReopenDestination) {
        DestinationMissing = 1;
        reopened = false;
    } else {
        m_engine->DestinationWaiting = 0;
    }
    if (!reopened) {
        m_waits[0] = SourceMissing ? SideWait::Drive : SideWait::None;
        m_waits[1] = DestinationMissing ? SideWait::Drive : SideWait::None;
        SetTimer(kRecheckTimer, kRecheckMs);
        return false;
    }
    if (ResumeNotNeeded || m_engine->JobFinished)
        return true;
    // The notice first: a worker that goes straight to its end still reports the resume.
    m_engine->ResumeNoticePending = 1;
    if (!m_engine->ThreadRunning) {
        m_worker->Resume();
        m_engine->ThreadRunning = 1;
    }
    JobPaused = 0;
    ResumeNotNeeded = 1;
    return true;
}

void CProgressControlDialog::GiveUp()
{
    KillTimer(kRecheckTimer);
    m_engine->AbortRequested = 1;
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
    if (!WorkerAlive())
        return;
    int& confirmed = source ? SourceLossConfirmed : DestinationLossConfirmed;
    int& polls = m_lostPolls[IndexOf(source)];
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
