// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/DialogUnits.h"

#include "controls/DialogTemplate.h"

#include <cstdint>
#include <cstdlib>

namespace controls {

// Works on magnitudes and puts the sign back last, because integer division truncates toward zero.
// For -3, 6 and 4 the product is -18, (18 + 2) / 4 gives 5, and the result is -5. The denominator
// must not be zero.
int MulDivRound(int value, int numerator, int denominator)
{
    // Widened before multiplying, so the product of two ints cannot overflow.
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int DluToPixelsX(int horizontalUnits)
{
    return MulDivRound(horizontalUnits, kDialogBaseUnitX, 4);
}

int DluToPixelsY(int verticalUnits)
{
    return MulDivRound(verticalUnits, kDialogBaseUnitY, 8);
}

QRect DluToPixels(const DluRect& rect)
{
    const int left = DluToPixelsX(rect.x);
    const int top = DluToPixelsY(rect.y);
    // The far edges are converted and the size is their difference. With x = 1 and width = 1 the
    // edges fall on 2 and 3, one pixel wide, though one unit converted alone gives 2.
    const int right = DluToPixelsX(rect.x + rect.width);
    const int bottom = DluToPixelsY(rect.y + rect.height);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace controls
