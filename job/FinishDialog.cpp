// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/FinishDialog.h"

#include "controls/UiStrings.h"
#include "job/JobStrings.h"

using controls::ControlKind;
using controls::ControlTemplate;
using controls::DluRect;
using controls::LoadUiString;

namespace {

// Builds and runs the countdown box shown at the end of a job. The template gives the layout with
// placeholder texts, which OnInitDialog replaces with the localized ones before it starts the
// timer. Each tick lowers SecondsLeft, rewrites the message through CountdownText and arms the
// timer again, until the count is used up and the run ends with IDOK.
controls::DialogTemplate FinishTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = CFinishDialog::IDD;
    dialog.caption = "Confirmation";
    dialog.width = 186;
    dialog.height = 74;
    dialog.font.family = "MS Sans Serif";
    dialog.font.pointSize = 8;
    dialog.controls = {
        controls::ControlAt(CFinishDialog::kMessageId, ControlKind::Label, "", DluRect{10, 10, 166, 28}),
        controls::ControlAt(controls::IDOK, ControlKind::DefaultPushButton, "OK", DluRect{36, 50, 50, 14}),
        controls::ControlAt(controls::IDCANCEL, ControlKind::PushButton, "Cancel", DluRect{100, 50, 50, 14}),
    };
    return dialog;
}

}  // namespace

CFinishDialog::CFinishDialog(const QString& messageText, int seconds, int endOfJobAction, QWidget* parent,
                             int tickMs)
    : CXTMYDiaolg(FinishTemplate(), parent),
      MessageText(messageText),
      SecondsLeft(seconds),
      m_endOfJobAction(endOfJobAction),
      m_tickMs(tickMs)
{
}

QString CFinishDialog::CountdownText() const
{
    const QString action = LoadUiString(IsRestart() ? kStrRestartWord : kStrShutDownWord);
    // The first call fills %1 to %4 together; each later one fills the lowest marker left, so the
    // count must come before the unit.
    return QStringLiteral("%1\n%2 %3 %4 %5 %6 ")
        .arg(MessageText, LoadUiString(kStrSystemWill), action, LoadUiString(kStrIn))
        .arg(SecondsLeft)
        .arg(LoadUiString(kStrSeconds));
}

void CFinishDialog::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    setWindowTitle(LoadUiString(kStrConfirmation));
    SetDlgItemText(controls::IDOK, LoadUiString(IsRestart() ? kStrRestartButton : kStrShutDownButton));
    SetDlgItemText(controls::IDCANCEL, LoadUiString(kStrCancel));
    SetDlgItemText(kMessageId, CountdownText());
    SetTimer(kCountdownTimer, m_tickMs);
}

void CFinishDialog::OnTimer(int timerId)
{
    if (timerId != kCountdownTimer) {
        CXTMYDiaolg::OnTimer(timerId);
        return;
    }
    // The timer is stopped first and armed again only while the count goes on, so no tick is
    // pending once the dialog ends.
    KillTimer(kCountdownTimer);
    // Zero is still shown for one tick: from 2 the ticks show 1, then 0, and the third ends the
    // run. A start of 0 ends at the first tick.
    if (SecondsLeft >= 1) {
        --SecondsLeft;
        SetDlgItemText(kMessageId, CountdownText());
        SetTimer(kCountdownTimer, m_tickMs);
    } else {
        EndDialog(controls::IDOK);
    }
}
