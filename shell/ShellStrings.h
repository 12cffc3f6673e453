// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers of the string-table texts that the main window, the settings dialog and the
// splash screen show (resources/StringTableData.cpp holds the texts).

namespace shellstr {

// Main window: drawn labels and window texts of the image buttons.
inline constexpr int kCloneDriveLabel = 12000;     // "Clone Drive"
inline constexpr int kImageDriveLabel = 12001;     // "Image Drive"
inline constexpr int kRestoreImageLabel = 12002;   // "Restore Image"
inline constexpr int kSurfaceScanLabel = 12068;    // "Surface scan"
inline constexpr int kSettingsLabel = 12007;       // "Settings"
inline constexpr int kCloneDriveText = 12003;      // "&Clone Drive"
inline constexpr int kImageDriveText = 12004;      // "&Image Drive"
inline constexpr int kRestoreImageText = 12005;    // "&Restore Image"
inline constexpr int kSurfaceScanText = 12069;     // "&Surface scan"
inline constexpr int kSettingsText = 12008;        // "S&ettings"
// The program's title: the main window's caption and the splash screen's window text.
inline constexpr int kApplicationTitle = 12024;    // "Halvorstrand Mirrorwell"

// Settings dialog.
inline constexpr int kSettingsCaption = 3098;      // "Settings"
inline constexpr int kOkButton = 3096;             // "&Ok"
inline constexpr int kCancelButton = 3097;         // "&Cancel"
inline constexpr int kReadRetries = 12021;         // "Read Retries"
inline constexpr int kPowerOptions = 12023;        // "Computer power options"
// The action list's items; an item's index is the EndOfJobAction it stands for.
inline constexpr int kNoAction = 200;              // "No Action"
inline constexpr int kRestart = 201;               // "Restart"
inline constexpr int kShutDown = 202;              // "Shut Down"

// Start-up: no display, a failed restart with administrator rights, a copy that runs on
// another display.
inline constexpr int kNoDisplay = 20202;           // "mirrorwell: no display found. ..."
inline constexpr int kRestartFailed = 20203;       // "mirrorwell: could not start pkexec: %1"
inline constexpr int kRunsElsewhere = 20204;       // "Mirrorwell already runs for this user on another display (%1). ..."
inline constexpr int kAnotherSession = 20205;      // "another session"

}  // namespace shellstr
