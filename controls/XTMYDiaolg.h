// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CXTMYDiaolg: the base of the program's dialogs, pages and main window. It builds its
// window from a DialogTemplate, finds every control by number, runs modally, ends with IDOK
// or IDCANCEL, keeps the open flag that device-change handlers ask first, and numbers its
// timers.
//
// A window derives from it, passes its template, and overrides what it handles:
//   OnInitDialog()   once per DoModal, before the window shows (call the base first)
//   OnOK()           the OK command: button IDOK (1), Enter where no push button takes it
//   OnCancel()       the Cancel command: button IDCANCEL (2), Esc, the close box (OnClose)
//   OnClose()        the close box; by default OnCancel()
//   OnTimer(id)      a timer of SetTimer
// OnOK and OnCancel end the dialog with IDOK / IDCANCEL; a page overrides them with empty
// handlers (and SetIgnoreEnterAndEsc) so that Enter and Esc never close it.
#include "controls/DialogTemplate.h"

#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <map>
#include <type_traits>

class CXTMYDiaolg : public QDialog {
    Q_OBJECT
public:
    explicit CXTMYDiaolg(const controls::DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CXTMYDiaolg() override;

    // Runs the dialog modally: the open flag is set, OnInitDialog runs, the window shows and
    // the call returns the value EndDialog was given (IDOK, IDCANCEL, ...). A dialog ended
    // inside OnInitDialog returns at once without showing. The run is the dialog's own: it
    // ends by EndDialog alone, so a dialog hidden while it runs (the main window while a page
    // is open) goes on running and can be shown again or ended while hidden.
    int DoModal();
    // Ends the dialog with `result`: the open flag drops, timers stop, the window hides and
    // the modal run returns `result` once the current handler has returned.
    void EndDialog(int result);

    // Whether the dialog is still open: false from the moment it began to end. Device-change
    // handlers ask it first and ignore the change when it is false.
    bool IsStillOpen() const { return m_open; }

    int TemplateId() const { return m_templateId; }

    // The control with number `id` (nullptr when there is none).
    QWidget* GetDlgItem(int id) const;
    // The control with number `id` as a T (nullptr when there is none or it is no T).
    template <class T>
    T* FindControl(int id) const
    {
        static_assert(std::is_base_of_v<QObject, T>);
        return qobject_cast<T*>(GetDlgItem(id));
    }
    // Puts `replacement` (any parent) in place of control `id`: same number, rectangle,
    // stacking, visibility and enabled state; the old widget is deleted. Returns replacement,
    // or nullptr (and deletes replacement) when there is no such control.
    template <class T>
    T* ReplaceControl(int id, T* replacement)
    {
        return static_cast<T*>(ReplaceControlWidget(id, replacement));
    }

    // The text of a label, button, group box, edit or drop-down list.
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;

    // Numbered timers: SetTimer starts (or restarts) timer `timerId` with a period in
    // milliseconds; OnTimer(timerId) runs at every period until KillTimer.
    void SetTimer(int timerId, int periodMs);
    void KillTimer(int timerId);
    bool HasTimer(int timerId) const { return m_timers.count(timerId) != 0; }

    // Makes control `id` follow the window's size: each edge moves by its anchor times the
    // change of the window's width (left, right) or height (top, bottom) since this call.
    // Anchors 0, 0, 1, 0 stretch the control with the window's width.
    void SetResize(int id, double left, double top, double right, double bottom);

    // When set, the Enter and Esc keys do nothing in this window (a focused push button still
    // takes Enter as a press of that button).
    void SetIgnoreEnterAndEsc(bool ignore) { m_ignoreEnterAndEsc = ignore; }

    // Centres the window on its screen.
    void CenterWindow();
    // Puts the window where <previous> is (its frame's top left corner, title bar and all
    // where a window manager draws one), so that one page follows the other without a jump;
    // centres it when <previous> is none or has never been shown.
    void PlaceWhere(const QWidget* previous);

    // Routed to OnOK / OnCancel, so Qt's own accept/reject paths take the commands' way.
    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    virtual void OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnClose();
    virtual void OnTimer(int timerId);

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Anchored {
        QPointer<QWidget> control;
        QRect start;
        QSize windowStart;
        double left, top, right, bottom;
    };

    void BuildControls(const controls::DialogTemplate& dialogTemplate);
    QWidget* ReplaceControlWidget(int id, QWidget* replacement);
    void KillAllTimers();

    int m_templateId;
    QEventLoop* m_modalRun = nullptr;  // the running DoModal's loop
    bool m_open = true;
    bool m_ending = false;
    bool m_ignoreEnterAndEsc = false;
    std::map<int, int> m_timers;  // our timer id -> Qt timer id
    std::map<int, Anchored> m_anchored;
};
