// SPDX-License-Identifier: GPL-3.0-or-later
// The unplugged-drive dialog: what each row shows, how a run ends, and the display-change pause.
#include <gtest/gtest.h>

#include <QFont>
#include <QWidget>

#include "controls/BitmapStatic.h"
#include "controls/DialogTemplate.h"
#include "engine/CloneDiskCore.h"
#include "job/DiskRemoveDlg.h"
#include "resources/ResourceIds.h"
#include "tests/support/gui/GuiTest.h"

namespace {

using controls::IDCANCEL;
using controls::IDOK;
using Dlg = CDiskRemoveDlg;

// Runs the unplugged-drive dialog modally, with a lambda playing the user, then checks the run's
// result and what was on screen. Job mode and drive states are set before RunModal, since the rows
// have to be right by the time the lambda looks at them. Texts, pictures and visibility are copied
// into a plain record while the dialog is up and compared after the run. Some tests run one dialog
// object several times, so an ended run must leave it usable.
struct Shown {
    QString caption, source, destination;
    int sourcePicture = 0, destinationPicture = 0;
    bool destinationRowVisible = false;
};

// Call this from inside the RunModal lambda: isVisible() is false for a child of a closed dialog,
// so a later call would report the row as hidden. The row counts as visible only if its state
// text, label and group all are; false therefore means at least one is hidden.
Shown Read(Dlg& dialog)
{
    Shown shown;
    shown.caption = dialog.windowTitle();
    shown.source = dialog.GetDlgItemText(Dlg::kSourceStateId);
    shown.destination = dialog.GetDlgItemText(Dlg::kDestinationStateId);
    shown.sourcePicture = dialog.FindControl<CBitmapStatic>(Dlg::kSourcePictureId)->BitmapId();
    shown.destinationPicture = dialog.FindControl<CBitmapStatic>(Dlg::kDestinationPictureId)->BitmapId();
    shown.destinationRowVisible = dialog.GetDlgItem(Dlg::kDestinationStateId)->isVisible() &&
                                  dialog.GetDlgItem(Dlg::kDestinationLabelId)->isVisible() &&
                                  dialog.GetDlgItem(Dlg::kDestinationGroupId)->isVisible();
    return shown;
}

TEST(DiskRemoveDlgTest, RowsShowTheStatesTheyWereGiven)
{
    using ResourceId::kBitmapDrivePlugged;
    using ResourceId::kBitmapDriveUnplugged;
    struct Case {
        int mode, sourceUnplugged, destinationUnplugged;
        QString destinationNote;
        QString source, destination;
        int sourcePicture, destinationPicture;
        bool destinationRow;
    };
    // In the third case the note takes the place of "Waiting for Destination Drive", while the
    // picture still follows the unplugged state. A surface scan has no destination, so its picture
    // must be kNoBitmap, not the plugged one, although its destination state is 0.
    const Case cases[] = {
        {kJobClone, 1, 0, {}, "Waiting for Source Drive", "Destination drive available", kBitmapDriveUnplugged,
         kBitmapDrivePlugged, true},
        {kJobClone, 1, 1, {}, "Waiting for Source Drive", "Waiting for Destination Drive", kBitmapDriveUnplugged,
         kBitmapDriveUnplugged, true},
        {kJobRestoreImage, 0, 1, "Unmount /media/x to go on", "Source drive available",
         "Unmount /media/x to go on", kBitmapDrivePlugged, kBitmapDriveUnplugged, true},
        {kJobSurfaceScan, 1, 0, {}, "Waiting for Source Drive", "", kBitmapDriveUnplugged, CBitmapStatic::kNoBitmap,
         false},
    };
    QWidget page;
    for (const Case& c : cases) {
        Dlg dialog(&page, QFont());
        dialog.JobMode = c.mode;
        dialog.SetDriveStates(c.sourceUnplugged, c.destinationUnplugged);
        dialog.DestinationNote = c.destinationNote;
        Shown shown;
        EXPECT_EQ(mwtest::RunModal<Dlg>(dialog, [&](Dlg& d) {
                      // Read before the key press, because Return ends the run.
                      shown = Read(d);
                      mwtest::PressKey(&d, Qt::Key_Return);
                  }),
                  IDOK);
        SCOPED_TRACE(c.source.toStdString() + " / " + c.destination.toStdString());
        EXPECT_EQ(shown.caption, "Unpluged drives");
        EXPECT_EQ(shown.source, c.source);
        // A hidden row's text is not compared; its picture and visibility still are.
        if (c.destinationRow) {
            EXPECT_EQ(shown.destination, c.destination);
        }
        EXPECT_EQ(shown.sourcePicture, c.sourcePicture);
        EXPECT_EQ(shown.destinationPicture, c.destinationPicture);
        EXPECT_EQ(shown.destinationRowVisible, c.destinationRow);
    }
}

TEST(DiskRemoveDlgTest, AbortEscAndTheCloseBoxGiveUp)
{
    QWidget page;
    Dlg dialog(&page, QFont());
    dialog.JobMode = kJobClone;
    dialog.SetDriveStates(1, 0);
    // The three runs share one dialog and one set of states, so a result left over from the run
    // before must not decide the next.
    EXPECT_EQ(mwtest::RunModal<Dlg>(dialog, [](Dlg& d) { mwtest::Click(d.GetDlgItem(Dlg::kAbortId)); }), IDCANCEL);
    EXPECT_EQ(mwtest::RunModal<Dlg>(dialog, [](Dlg& d) { mwtest::PressKey(&d, Qt::Key_Escape); }), IDCANCEL);
    EXPECT_EQ(mwtest::RunModal<Dlg>(dialog, [](Dlg& d) { d.close(); }), IDCANCEL);
}

TEST(DiskRemoveDlgTest, NewStatesWhileShownEndTheRunWithOk)
{
    QWidget page;
    Dlg dialog(&page, QFont());
    dialog.JobMode = kJobClone;
    dialog.SetDriveStates(1, 0);
    dialog.RemoveDialogBusy = 1;
    // The lambda presses nothing and does not call EndDialog, so IDOK has to come from the new
    // states arriving while the dialog is up.
    const int result = mwtest::RunModal<Dlg>(dialog, [](Dlg& d) { d.SetDriveStates(1, 1); });
    dialog.RemoveDialogBusy = 0;
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.SourceUnplugged, 1);
    EXPECT_EQ(dialog.DestinationUnplugged, 1);
    // Not shown: the states are only kept.
    dialog.SetDriveStates(0, 0);
    EXPECT_EQ(dialog.DestinationUnplugged, 0);
}

TEST(DiskRemoveDlgTest, ADisplayChangeHidesTheDialogForASecond)
{
    QWidget page;
    Dlg dialog(&page, QFont());
    dialog.JobMode = kJobClone;
    dialog.SetDriveStates(1, 0);
    bool hidden = false, back = false, stillRunning = false;
    const int result = mwtest::RunModal<Dlg>(dialog, [&](Dlg& d) {
        d.OnDisplayChange();
        // Sampled straight after the call, before the event loop can run the timer that brings the
        // dialog back.
        hidden = d.IsHiddenForDisplayChange() && d.HasTimer(Dlg::kRedisplayTimer);
        // Waiting keeps events going so the timer can fire; 5000 ms leaves slack over the
        // one-second pause on a slow machine.
        back = mwtest::WaitUntil([&] { return !d.IsHiddenForDisplayChange(); }, 5000);
        // Hiding must not end the modal run: the dialog has to be back on screen and still open.
        stillRunning = d.isVisible() && d.IsStillOpen();
        d.SetDriveStates(0, 0);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(back);
    EXPECT_TRUE(stillRunning);
}

}  // namespace
