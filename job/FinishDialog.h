// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CFinishDialog: the end-of-job countdown. Says which job completed and counts down the
// seconds until the computer restarts or shuts down (the end-of-job action it is given, the
// application's EndOfJobAction). IDOK when the count ran out or the action button (or Enter)
// was pressed, IDCANCEL for Cancel, Esc or the close box. It performs no power action itself.
#include "controls/XTMYDiaolg.h"

#include <QString>

class CFinishDialog : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 119;
    static constexpr int kMessageId = 1068;
    static constexpr int kCountdownTimer = 1;
    static constexpr int kDefaultTickMs = 1000;

    // End-of-job actions (the application's EndOfJobAction); the dialog is shown only for
    // an action other than kNoAction.
    static constexpr int kNoAction = 0;
    static constexpr int kActionRestart = 1;
    static constexpr int kActionShutDown = 2;

    // <messageText>: the first line ("Cloning process completed"); <seconds>: the count to
    // start from; <endOfJobAction>: kActionRestart or kActionShutDown, which the texts name.
    // <tickMs> is the length of one counted second (tests shorten it).
    CFinishDialog(const QString& messageText, int seconds, int endOfJobAction, QWidget* parent,
                  int tickMs = kDefaultTickMs);

    QString MessageText;
    int SecondsLeft;

    // The message as it reads now: the first line, then "System will <action> in <n> Seconds ".
    QString CountdownText() const;

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;

private:
    bool IsRestart() const { return m_endOfJobAction == kActionRestart; }

    int m_endOfJobAction;
    int m_tickMs;
};
