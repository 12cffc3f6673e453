// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers and names of the program's pictures, bitmaps, icons and animation.
// Plain constants (no Qt) so that any layer can name a resource; the pixels
// themselves come from Resources.h.

namespace ResourceId {

// Icons.
inline constexpr int kIconApplication = 128;    // every main window, page and dialog
inline constexpr int kIconSettings = 197;       // settings dialog
inline constexpr int kIconUnpluggedDrive = 201; // unplugged-drive dialog

// Face bitmaps of the main window's image buttons (normal, focused).
inline constexpr int kBitmapCloneDrive = 173;
inline constexpr int kBitmapCloneDriveFocused = 174;
inline constexpr int kBitmapImageDrive = 175;
inline constexpr int kBitmapImageDriveFocused = 176;
inline constexpr int kBitmapRestoreImage = 177;
inline constexpr int kBitmapRestoreImageFocused = 178;
inline constexpr int kBitmapSurfaceScan = 179;
inline constexpr int kBitmapSurfaceScanFocused = 180;
inline constexpr int kBitmapSettings = 181;
inline constexpr int kBitmapSettingsFocused = 182;

// Unplugged-drive dialog: drive missing / drive present.
inline constexpr int kBitmapDriveUnplugged = 198;
inline constexpr int kBitmapDrivePlugged = 199;

// Splash screen picture; kSplashKeyColor (0xRRGGBB) marks its transparent pixels.
inline constexpr int kBitmapSplash = 200;
inline constexpr unsigned kSplashKeyColor = 0xFF00FF;

// Job log row icons, index = log kind; white (kLogIconKeyColor, 0xRRGGBB) is transparent.
inline constexpr int kBitmapLogEvent = 2022;       // kind 0: normal event
inline constexpr int kBitmapLogError = 2023;       // kind 1: error or unplug
inline constexpr int kBitmapLogCompletion = 2024;  // kind 2: completion
inline constexpr unsigned kLogIconKeyColor = 0xFFFFFF;

// Animation of the drive loading wait dialog.
inline constexpr int kAnimationWait = 111;
inline constexpr int kWaitAnimationFrameCount = 12;
inline constexpr int kWaitAnimationIntervalMs = 80;

}  // namespace ResourceId
