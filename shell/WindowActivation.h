// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bringing this copy forward when a later copy of the program is started.

// Brings the window the user last worked with forward: the top modal window (a page, a
// dialog or a message box over the main window), restored when it is minimised, else the
// active or first visible top-level window. User-interface thread only.
void BringLastActiveWindowForward();
