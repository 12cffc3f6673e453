// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The colours of the program's artwork: a light blue theme built around the
// windows' own colours (the sector map's light blue, the button and card blues,
// the separator lines), so pictures and windows match.
#include <QColor>

namespace Palette {

inline const QColor kInk{0x1B, 0x4A, 0x86};        // outlines and dark strokes
inline const QColor kDeepBlue{0x1F, 0x5F, 0xA8};   // dark end of gradients
inline const QColor kBlue{75, 160, 240};           // the sector map's light blue
inline const QColor kLineBlue{101, 147, 207};      // separator line, dark
inline const QColor kPaleBlue{176, 203, 239};      // separator line, light
inline const QColor kIce{192, 219, 255};           // button background, card gradient end
inline const QColor kFrost{0xE8, 0xF2, 0xFF};      // lightest blue surface
inline const QColor kPaper{0xFF, 0xFF, 0xFF};
inline const QColor kSteel{0x5A, 0x74, 0x96};      // metal parts (actuator arm, connector)
inline const QColor kSilverLight{0xFA, 0xFC, 0xFF};
inline const QColor kSilverDark{0x9C, 0xB4, 0xD2};

// Sector map colours, softened for pictures.
inline const QColor kCellRead{0x3D, 0xC8, 0x5A};
inline const QColor kCellUnread{75, 160, 240};
inline const QColor kCellBad{0xF0, 0x5A, 0x5A};

// Signal colours of badges and lights.
inline const QColor kGreen{0x2E, 0xA8, 0x4A};
inline const QColor kGreenDark{0x1C, 0x7A, 0x33};
inline const QColor kRed{0xDA, 0x3B, 0x3B};
inline const QColor kRedDark{0x9E, 0x22, 0x22};
inline const QColor kNearWhite{0xFE, 0xFE, 0xFE};  // white strokes that must survive a white colour key

inline const QColor kText{0x12, 0x2A, 0x4A};
inline const char* const kFontFamily = "DejaVu Sans";

}  // namespace Palette
