// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the desktop program checks around its windows: that there is a display to show them
// on, before they start; and, after they have ended, the start again with administrator
// rights that the user chose.

// Without a display: prints one line on the standard error that says so, how to start the
// program, and that mirrorwell-cli runs the same jobs without one; returns false.
bool CheckDisplay();

// Replaces this process by the program started again with administrator rights on the same
// display. Returns only when that could not be done: 1, after one line on the standard
// error that says why.
int RestartAsAdministrator();
