// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colours as the windows name them: COLORREF numbers (0x00BBGGRR) and the few system
// colours the controls start with.
#include <QColor>

#include <cstdint>

namespace controls {

// 0x00BBGGRR -> QColor.
inline QColor ColorFromColorref(std::uint32_t colorref)
{
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

// QColor -> 0x00BBGGRR.
inline std::uint32_t ColorrefFromColor(const QColor& color)
{
    return static_cast<std::uint32_t>(color.red()) |
           (static_cast<std::uint32_t>(color.green()) << 8) |
           (static_cast<std::uint32_t>(color.blue()) << 16);
}

// The system colours the controls use as their initial values.
inline QColor SystemButtonFaceColor() { return QColor(240, 240, 240); }  // COLOR_BTNFACE
inline QColor SystemButtonTextColor() { return QColor(0, 0, 0); }        // COLOR_BTNTEXT
inline QColor SystemWindowColor() { return QColor(255, 255, 255); }      // COLOR_WINDOW

}  // namespace controls
