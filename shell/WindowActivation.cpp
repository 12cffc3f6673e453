// SPDX-License-Identifier: GPL-3.0-or-later
// Bringing the last active window of this copy forward.
#include "shell/WindowActivation.h"

#include <QApplication>
#include <QWidget>

namespace {

// Picks one window and raises it: the active modal widget, else the application's active window,
// else the first visible top-level one. When none of these exists, nothing happens.
QWidget* LastActiveWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible() && window->isWindow())
            return window;
    }
    return nullptr;
}

}  // namespace

void BringLastActiveWindowForward()
{
    QWidget* window = LastActiveWindow();
    if (!window)
        return;
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}
