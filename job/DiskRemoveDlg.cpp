// SPDX-License-Identifier: GPL-3.0-or-later
// CDiskRemoveDlg: template 131, the two rows with their texts and pictures, the display-change
// pause and the Abort button.
#include "job/DiskRemoveDlg.h"

#include "controls/BitmapStatic.h"
#include "controls/DisplayChanges.h"
#include "controls/UiStrings.h"
#include "engine/CloneDiskCore.h"
#include "job/JobStrings.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"

#include <QLineEdit>
#include <QPushButton>

using controls::ControlKind;
using controls::ControlTemplate;
using controls::DluRect;
using controls::LoadUiString;

namespace {

using Dlg = CDiskRemoveDlg;

// Two framed rows, each with its label, its state text and, on the right, its 48 x 48 picture;
// Abort below them.
controls::DialogTemplate DiskRemoveTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = Dlg::IDD;
    dialog.caption = "Unpluged drives";
    dialog.width = 188;
    dialog.height = 113;
    dialog.controls = {
        controls::ControlAt(controls::kNoControlId, ControlKind::GroupBox, "", DluRect{7, 3, 174, 43}),
        controls::ControlAt(Dlg::kSourceLabelId, ControlKind::Label, "Source : ", DluRect{14, 13, 120, 10}, controls::kNoWordWrap),
        controls::ControlAt(Dlg::kSourceStateId, ControlKind::Edit, "", DluRect{14, 26, 128, 12}, controls::kReadOnly),
        controls::ControlAt(Dlg::kSourcePictureId, ControlKind::BitmapStatic, "", DluRect{146, 10, 32, 30}),
        controls::ControlAt(Dlg::kDestinationGroupId, ControlKind::GroupBox, "", DluRect{7, 48, 174, 43}),
        controls::ControlAt(Dlg::kDestinationLabelId, ControlKind::Label, "Destination : ", DluRect{14, 58, 120, 10},
                controls::kNoWordWrap),
        controls::ControlAt(Dlg::kDestinationStateId, ControlKind::Edit, "", DluRect{14, 71, 128, 12}, controls::kReadOnly),
        controls::ControlAt(Dlg::kDestinationPictureId, ControlKind::BitmapStatic, "", DluRect{146, 55, 32, 30}),
        controls::ControlAt(Dlg::kAbortId, ControlKind::PushButton, "Abort", DluRect{131, 95, 50, 14}),
    };
    return dialog;
}

}  // namespace

// Builds the controls from the template and wires them once; texts, fonts and pictures are set for
// each run in OnInitDialog.
CDiskRemoveDlg::CDiskRemoveDlg(QWidget* parent, const QFont& captionFont)
    : CXTMYDiaolg(DiskRemoveTemplate(), parent), m_captionFont(captionFont)
{
    setWindowIcon(ResourceIcon(ResourceId::kIconUnpluggedDrive));
    auto* abort = FindControl<QPushButton>(kAbortId);
    // Enter is the OK command (wait on), also while Abort has the focus.
    abort->setAutoDefault(false);
    connect(abort, &QAbstractButton::clicked, this, &CDiskRemoveDlg::OnCancel);
    controls::WatchDisplayChanges(this, [this] {
        // Only a visible dialog reacts. One that is not shown must not be brought up by the timer,
        // and further changes during the pause do not start it again.
        if (isVisible())
            OnDisplayChange();
    });
}

// Ends the current run with OK while RemoveDialogBusy is set, then stores the states. Nothing is
// redrawn here: OnInitDialog reads the two values when it fills the rows, so they must be set
// before the run that is to show them.
int CDiskRemoveDlg::SetDriveStates(int sourceUnplugged, int destinationUnplugged)
{
    if (RemoveDialogBusy)
        CXTMYDiaolg::OnOK();
    SourceUnplugged = sourceUnplugged;
    DestinationUnplugged = destinationUnplugged;
    return 1;
}

void CDiskRemoveDlg::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    // The same dialog object can run more than once, so the flag, enabled state and opacity start
    // from known values whatever the last run left.
    m_hiddenForDisplayChange = false;
    setEnabled(true);
    setWindowOpacity(1.0);
    setWindowTitle(LoadUiString(kStrUnpluggedDrives));
    CenterWindow();
    GetDlgItem(kSourceLabelId)->setFont(m_captionFont);
    GetDlgItem(kDestinationLabelId)->setFont(m_captionFont);

    ShowRow(kSourceStateId, kSourcePictureId, SourceUnplugged != 0, kStrWaitingForSource, kStrSourceAvailable,
            SourceNote);
    const bool scan = JobMode == kJobSurfaceScan;
    // A surface scan has no destination. Visibility is set in both directions, so the row comes
    // back when a later run is a clone, image or restore job.
    for (int id : {kDestinationStateId, kDestinationLabelId, kDestinationGroupId})
        GetDlgItem(id)->setVisible(!scan);
    if (scan) {
        // The picture control is not hidden with the others; clearing its bitmap keeps a picture
        // from an earlier run from remaining.
        FindControl<CBitmapStatic>(kDestinationPictureId)->SetBitmapId(CBitmapStatic::kNoBitmap);
        return;
    }
    ShowRow(kDestinationStateId, kDestinationPictureId, DestinationUnplugged != 0, kStrWaitingForDestination,
            kStrDestinationAvailable, DestinationNote);
}

void CDiskRemoveDlg::ShowRow(int stateId, int pictureId, bool unplugged, int waitingText, int availableText,
                             const QString& note)
{
    // A note replaces only the waiting text: a drive that is plugged in shows the available text
    // even when a note is set.
    const QString text = !unplugged ? LoadUiString(availableText) : note.isEmpty() ? LoadUiString(waitingText) : note;
    SetDlgItemText(stateId, text);
    // A long note starts at its beginning; the whole of it shows on hovering.
    auto* edit = FindControl<QLineEdit>(stateId);
    edit->setCursorPosition(0);
    edit->setToolTip(text);
    FindControl<CBitmapStatic>(pictureId)->SetBitmapId(unplugged ? ResourceId::kBitmapDriveUnplugged
                                                                 : ResourceId::kBitmapDrivePlugged);
}

// Hidden, its modal run going on, until the timer shows it again.
void CDiskRemoveDlg::OnDisplayChange()
{
    m_hiddenForDisplayChange = true;
    // Comes before hide(), because hiding a modal window in Qt lifts its block on the other
    // windows, and the owner would take input during the pause.
    HoldOwner(true);
    hide();
    SetTimer(kRedisplayTimer, kRedisplayDelayMs);
}

// A run can end while the dialog is hidden for a display change. Releasing the owner here keeps it
// from staying disabled after the dialog is gone.
void CDiskRemoveDlg::done(int result)
{
    HoldOwner(false);
    CXTMYDiaolg::done(result);
}

// Disables or re-enables the parent window. m_ownerHeld records that this dialog did the
// disabling, so an owner that was already disabled is left that way, and repeated calls in either
// direction change nothing.
void CDiskRemoveDlg::HoldOwner(bool hold)
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    if (hold && !m_ownerHeld && owner->isEnabled()) {
        owner->setEnabled(false);
        m_ownerHeld = true;
    } else if (!hold && m_ownerHeld) {
        owner->setEnabled(true);
        m_ownerHeld = false;
    }
}

void CDiskRemoveDlg::OnTimer(int timerId)
{
    // Timers other than the redisplay one belong to the base class.
    if (timerId != kRedisplayTimer) {
        CXTMYDiaolg::OnTimer(timerId);
        return;
    }
    // Stopped on its first tick, so each pause leads to a single redisplay.
    KillTimer(kRedisplayTimer);
    m_hiddenForDisplayChange = false;
    HoldOwner(false);  // first: the dialog itself shows enabled again
    // Unlike show(), this also brings the dialog back from a minimized or maximized state.
    showNormal();
}
