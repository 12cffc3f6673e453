// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The set-up pages behind the main window's operation buttons, wired to the application
// object: a page gets the run-time values its job needs when it opens, and what its modal run
// decided (leave the program, the end-of-job action accepted) goes back to the application.
#include "pages/SetupPage.h"
#include "shell/MainDlg.h"

class CMirrorwellApp;

// The main window's options with a page behind each operation button. Each page opens with
// <services> (the system's own when empty), the application's retry count, end-of-job
// action and font.
CMainDlg::Options MainWindowOptions(CMirrorwellApp& app, SetupPageOptions services = {});
