// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CLoadAllDrives: the drive loading window (dialog 105). While it runs, the drives are
// enumerated into its caller's drive list; it closes itself when the enumeration has ended
// and answers IDOK when the enumeration ran, IDCANCEL when it failed. It shows itself, with
// its animation and "Please wait loading drives...", only when the enumeration takes longer
// than one second, and never for the progress page (kind 5). Enter and Esc do nothing.
//
// The enumeration runs on a thread of its own so that the windows keep painting; meanwhile
// the window is modal all the same: input to the window that opened it (and to that
// window's parents) is dropped until the run ends. The records reach the caller's list only
// after the enumeration has ended, on the caller's thread.
//
//   CLoadAllDrives wait(CLoadAllDrives::kKindClonePage, this, m_drives);
//   wait.DoModal();
#include "controls/XTMYDiaolg.h"
#include "inventory/PhysicalMedia.h"

#include <QPointer>

#include <functional>
#include <memory>

// Fills a drive list; returns 1 when the enumeration ran, 0 when it failed (LoadDrives).
using DriveLoader = std::function<int(DriveList&)>;

class QEventLoop;
class QLabel;
class QTimer;

class CLoadAllDrives : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 105;
    static constexpr int kAnimationId = 111;
    static constexpr int kLabelId = 3038;

    // Who opens the window.
    static constexpr int kKindClonePage = 1;
    static constexpr int kKindImagePage = 2;
    static constexpr int kKindRestorePage = 3;
    static constexpr int kKindScanPage = 4;
    static constexpr int kKindProgressPage = 5;

    static constexpr int kShowTimer = 1;
    static constexpr int kShowDelayMs = 1000;

    // <loader> empty: the system's drives (LoadDrives).
    CLoadAllDrives(int kind, QWidget* parent, DriveList& drives, DriveLoader loader = {});
    ~CLoadAllDrives() override;

    // Enumerates into the caller's list and returns IDOK (it ran) or IDCANCEL (it failed).
    // An unknown kind returns IDOK at once and enumerates nothing.
    int DoModal();

protected:
    void OnOK() override {}
    void OnCancel() override {}
    void OnTimer(int timerId) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A pop-up without caption: a thin frame sets it off from the windows behind.
    void paintEvent(QPaintEvent* event) override;

private:
    void StartAnimation();
    void OnEnumerationEnded();
    bool IsBlockedWindow(const QWidget* window) const;

    int m_kind;
    DriveList& m_drives;
    DriveLoader m_loader;
    DriveList m_loaded;
    int m_loadResult = 0;
    bool m_ended = false;
    QEventLoop* m_loop = nullptr;
    QTimer* m_frameTimer = nullptr;
    int m_frame = 0;
};
