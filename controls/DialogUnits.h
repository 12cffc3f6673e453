// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dialog units -> pixels. The templates give sizes and positions in dialog units of the
// dialog font; the program's font has base units of 6 x 13 pixels, so one unit is 1.5 pixels
// across and 1.625 pixels down (a 494-unit-wide window is 741 pixels wide).
#include <QRect>

namespace controls {

struct DluRect;

inline constexpr int kDialogBaseUnitX = 6;   // pixels per 4 horizontal dialog units
inline constexpr int kDialogBaseUnitY = 13;  // pixels per 8 vertical dialog units

// value * numerator / denominator, rounded half away from zero.
int MulDivRound(int value, int numerator, int denominator);

int DluToPixelsX(int horizontalUnits);
int DluToPixelsY(int verticalUnits);

// Each edge is converted on its own, so controls that touch in dialog units touch in pixels.
QRect DluToPixels(const DluRect& rect);

}  // namespace controls
