// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSplashScreen: the shaped window shown for 5 seconds while the program starts. It shows the
// splash picture (its magenta pixels cut out of the window's shape), a progress bar that is
// full after about 4.2 seconds, and "Initializing" followed by a cycling row of dots. Only its
// own timer ends it: clicks, Enter and Esc do nothing.
#include "controls/XTMYDiaolg.h"

#include <QString>

class CSplashPicture;
class QProgressBar;

class CSplashScreen : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 136;
    static constexpr int kPictureId = 1013;
    static constexpr int kProgressId = 1090;
    static constexpr int kDurationMs = 5000;
    static constexpr int kStepIntervalMs = 25;
    static constexpr int kEndTimer = 1;
    static constexpr int kProgressTimer = 2;
    static constexpr int kDotsTimer = 3;
    static constexpr int kDrawTimer = 4;
    static constexpr int kDotsPeriodMs = 500;
    static constexpr int kDrawPeriodMs = 100;

    // <durationMs>: until the splash ends and the top of the progress range; <stepIntervalMs>:
    // between two progress steps.
    explicit CSplashScreen(QWidget* parent = nullptr, int durationMs = kDurationMs,
                           int stepIntervalMs = kStepIntervalMs);

    // The text drawn now: "Initializing" and 0 to 4 dots.
    QString StatusText() const { return m_statusText; }
    QProgressBar* ProgressBar() const;

    // Where the status text is drawn, in window pixels; the window cuts what lies beyond it.
    static QRect StatusTextRect();

protected:
    void OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnTimer(int timerId) override;

private:
    void DrawStatusText();

    QString m_statusText;
    QString m_baseStatusText;
    int m_durationMs;
    int m_stepIntervalMs;
};
