// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers of the string-table texts that only the set-up pages and the confirmation show
// (resources/StringTableData.cpp holds the texts; shared ones are in resources/StringIds.h).
#include "resources/StringIds.h"

namespace PageString {

using namespace StringId;

// Group boxes and labels.
inline constexpr int kSourceDrives = 113;             // "Source Drive(s)"
inline constexpr int kDestinationDrives = 114;        // "Destination Drive(s)"
inline constexpr int kFreeDiskSpace = 115;            // "Available free disk space :"
inline constexpr int kImageFileSize = 116;            // "Source Image file size :"
inline constexpr int kSelectScanDrive = 117;          // "Select drive to perform surface scan"
inline constexpr int kStoreImagePath = 3093;          // "Browse or enter the path to store image file"
inline constexpr int kRestoreImagePath = 3092;        // "Browse or enter the path to restore image file"

// Buttons.
inline constexpr int kBack = 3036;                    // "&Back"
inline constexpr int kStart = 3015;                   // "&Start"
inline constexpr int kRefresh = 3037;                 // "&Refresh"
inline constexpr int kYes = 3032;                     // "&Yes"
inline constexpr int kNo = 3033;                      // "&No"

// Questions and messages.
inline constexpr int kExitQuestion = 3008;            // "Do you want to exit Mirrorwell?"
inline constexpr int kSystemDiskDestination = 122;    // "Selected destination drive has active bootable partition..."
inline constexpr int kEnterDestinationPath = 12078;   // "Enter destination path"
inline constexpr int kPathDoesNotExist = 3058;        // "\nPath does not exist\nPlease verify or enter the correct path"
inline constexpr int kImageOnDestination = 3059;      // "Source image file exist in the selected destination drive..."
inline constexpr int kGetFileSizeFailed = 3063;       // "Get file size failed"
inline constexpr int kImageLargerThanDrive = 102;     // "Source file size is larger than destination drive"

// The confirmation.
inline constexpr int kImportantInformation = 12018;   // "Important Information"
inline constexpr int kSourceInformation = 12074;      // "Source Information"
inline constexpr int kDestinationInformation = 12073; // "Destination Information"
inline constexpr int kProceedQuestion = 3054;         // "Do you want to proceed with this operation?"
inline constexpr int kCreateImageQuestion = 13001;    // "Do you want to create this image file?"
inline constexpr int kCloneQuestion = 13002;          // "Do you want to clone this drive?"
inline constexpr int kRestoreQuestion = 13003;        // "Do you want to restore this image file?"
inline constexpr int kOverwriteWarning = 13004;       // "This writing operation will overwrite existing data..."
inline constexpr int kColumnType = 3023;              // "Type"
inline constexpr int kRowPath = 3088;                 // "Path"
inline constexpr int kRowImageSize = 3089;            // "Image size"
inline constexpr int kRowFreeSpace = 3090;            // "Free Space"

}  // namespace PageString
