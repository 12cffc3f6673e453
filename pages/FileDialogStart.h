// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the pages' file dialogs open: in the home folder of the person using the program,
// with that folder in the dialog's side bar. A run under pkexec or sudo works in root's
// folders; an image saved there would fill the system's own file system.
class QFileDialog;

void StartInUserHome(QFileDialog& dialog);
