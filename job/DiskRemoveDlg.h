// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CDiskRemoveDlg: the unplugged-drive dialog (131). It says which drive of a running job is
// missing, with a picture of a plugged or unplugged drive per side, while the progress page
// waits for it. It watches nothing itself: the page sets the states before each modal run
// and ends a run that shows an outdated state with SetDriveStates (IDOK), then runs it
// again. IDCANCEL (Abort, Esc, the close box) means the user gives the job up.
//
// A side can also wait for more than its drive: the file system of an image file that must
// be mounted again, or a destination that came back with file systems mounted on it. The
// page then gives that side a note, shown instead of the plain waiting text.
#include "controls/XTMYDiaolg.h"

#include <QFont>
#include <QString>

class CDiskRemoveDlg : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 131;

    static constexpr int kSourceLabelId = 3074;
    static constexpr int kSourceStateId = 1049;
    static constexpr int kSourcePictureId = 1076;
    static constexpr int kDestinationGroupId = 1089;
    static constexpr int kDestinationLabelId = 3075;
    static constexpr int kDestinationStateId = 1050;
    static constexpr int kDestinationPictureId = 1077;
    static constexpr int kAbortId = 1059;

    static constexpr int kRedisplayTimer = 3;
    static constexpr int kRedisplayDelayMs = 1000;

    // <captionFont> is the pages' bold caption font (Tahoma 11, bold) for the two labels.
    CDiskRemoveDlg(QWidget* parent, const QFont& captionFont);

    // Ends a run being shown (IDOK) so that the page can show the new states, then keeps
    // them for the next run. Returns 1.
    int SetDriveStates(int sourceUnplugged, int destinationUnplugged);

    int SourceUnplugged = 0;
    int DestinationUnplugged = 0;
    int JobMode = 0;           // 4 (surface scan) shows no destination row
    int RemoveDialogBusy = 0;  // set and cleared by the page around each modal run
    // What a missing side waits for besides its drive; empty: the plain waiting text.
    QString SourceNote;
    QString DestinationNote;

    // The screen layout changed: the dialog hides for a second and shows itself again. While
    // it is hidden its owner (the page underneath, which a hidden modal window no longer
    // keeps from input) is disabled, until the dialog shows again or its run ends.
    void OnDisplayChange();
    bool IsHiddenForDisplayChange() const { return m_hiddenForDisplayChange; }

    // Ends the run, giving its owner back when it was held for a display change.
    void done(int result) override;

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;

private:
    void ShowRow(int stateId, int pictureId, bool unplugged, int waitingText, int availableText,
                 const QString& note);

    void HoldOwner(bool hold);

    QFont m_captionFont;
    bool m_hiddenForDisplayChange = false;
    bool m_ownerHeld = false;  // this dialog disabled its owner while hidden
};
