// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Between the harness's helpers and its main.
#include <QString>

namespace mwtest::internal {

// Whether text renders with real glyphs; otherwise why not.
bool TextRenders(QString* why);
// Drops the modal-dialog waits a finished test left behind, reporting each.
void DropPendingWaits(const char* testName);
bool HadStrayWaits();

}  // namespace mwtest::internal
