// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for GUI tests on real widgets: act as a user (mouse and keys go through the window,
// so masks, enter and leave, focus, context menus and modality apply), drive modal dialogs
// from inside their modal run, grab windows as images and save them for review.
//
//   CSettingsDlg dialog(&mainWindow);
//   const int result = mwtest::RunModal(dialog, [](CSettingsDlg& shown) {
//       mwtest::Click(shown.GetDlgItem(3078));
//   });
//   EXPECT_EQ(result, controls::IDOK);
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable failure messages for the Qt values tests compare.
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << "," << p.y() << ")"; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgb(" << c.red() << "," << c.green() << "," << c.blue() << ")";
}
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mwtest {

// --- as a user ------------------------------------------------------------------------------
// Positions are in `widget`'s coordinates; without one, its centre. The widget's window must
// be shown.
void Click(QWidget* widget, QPoint pos = {-1, -1}, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void DoubleClick(QWidget* widget, QPoint pos = {-1, -1});
// Moves the mouse over `widget` (entering it) and lets the events of the move run.
void MoveMouse(QWidget* widget, QPoint pos = {-1, -1});
// Presses and releases a key; it goes to the focus widget of `window`'s window.
void PressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void TypeText(QWidget* window, const QString& text);

// Shows a top-level window and waits until it is active (fails the test if it never is).
void ShowActive(QWidget* window);

// --- waiting --------------------------------------------------------------------------------
// Processes events until `condition` holds or `timeoutMs` passed; returns the condition.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 2000);
// Processes events for `ms` milliseconds.
void Pump(int ms = 0);

// --- modal dialogs --------------------------------------------------------------------------
// Runs `action` as soon as a shown modal window matching `match` is the top modal window
// (polled every 10 ms from the event loop, so it also works inside nested modal runs).
// If none shows within `timeoutMs`, the test fails and the top modal window, if any, is
// closed so that the test does not hang.
void WhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action,
               int timeoutMs = 5000);

// The same for the first modal window of type T.
template <class T>
void WhenModalShown(std::function<void(T&)> action, int timeoutMs = 5000)
{
    WhenModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
              [action = std::move(action)](QWidget* w) { action(*qobject_cast<T*>(w)); },
              timeoutMs);
}

// Runs `dialog.DoModal()` and calls `drive` once it is shown; returns DoModal's result.
// `drive` must end the dialog (or arrange that it ends).
template <class D>
int RunModal(D& dialog, std::function<void(D&)> drive, int timeoutMs = 5000)
{
    D* expected = &dialog;
    WhenModal([expected](QWidget* w) { return w == expected; },
              [expected, drive = std::move(drive)](QWidget*) { drive(*expected); }, timeoutMs);
    return dialog.DoModal();
}

// --- pictures -------------------------------------------------------------------------------
// What `widget` shows, as a 32-bit RGB image at one pixel per pixel.
QImage Grab(QWidget* widget);
// Saves `widget` as <build>/review/<test suite>/<name>.png (MW_REVIEW_DIR overrides the
// folder); returns the file's path, empty if it could not be written.
QString SaveForReview(QWidget* widget, const QString& name);

// Pixel helpers.
QColor PixelAt(const QImage& image, int x, int y);
// Number of pixels in `area` that differ from `background` by more than `tolerance` in any
// channel (ink of text or drawing).
int CountInk(const QImage& image, const QRect& area, const QColor& background, int tolerance = 48);
// The bounding box of the ink in `area`; empty when there is none.
QRect InkBounds(const QImage& image, const QRect& area, const QColor& background,
                int tolerance = 48);

}  // namespace mwtest
