// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The look every window of the program shares: one widget style, one light palette and the
// dialog font as the application font, the same on every machine. The GUI application, the
// GUI tests and the gallery call it once, right after creating the QApplication.
class QApplication;

namespace controls {

void ApplyUiLook(QApplication& application);

}  // namespace controls
