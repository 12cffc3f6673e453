// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers of the string-table texts that more than one part of the program shows: job names,
// message-box captions, the drive-list columns. LoadString (StringTable.h) gives the text.
// Texts that only one place shows keep their number next to that place.

namespace StringId {

// Names of the four jobs.
inline constexpr int kJobCloning = 3065;            // "Cloning": clone, log header and completion
inline constexpr int kJobImaging = 3013;            // "Imaging": image creation, log header and completion
inline constexpr int kJobRestoreImage = 3066;       // "Restore Image": restore, log header
inline constexpr int kJobImageRestoration = 12062;  // "Image Restoration": restore, completion
inline constexpr int kJobSurfaceScan = 12068;       // "Surface scan": scan, log header and completion
// Follows the job's name in the completion message: "Cloning process completed".
inline constexpr int kProcessCompleted = 11207;     // "process completed"

// Message-box captions and the program's title.
inline constexpr int kApplicationTitle = 12024;       // "Halvorstrand Mirrorwell"
inline constexpr int kCaptionInformation = 12006;     // "Information": the set-up pages' notices
// "Information": the caption of the completion message, and the confirmation's column of
// values (beside "Type").
inline constexpr int kInformation = 3024;
inline constexpr int kCaptionWarning = 123;           // "Warning"
inline constexpr int kCaptionConfirmation = 118;      // "Confirmation"

// Columns of the drive lists, in this order: "Drive", "Model", "Size", "Serial No",
// "Total Sectors". The confirmation's rows use the first four as their labels.
inline constexpr int kColumnDrive = 3000;
inline constexpr int kColumnModel = 3001;
inline constexpr int kColumnSize = 3002;
inline constexpr int kColumnSerialNumber = 3003;
inline constexpr int kColumnTotalSectors = 3004;

// Shown for a serial number the drive does not report.
inline constexpr int kNotAvailable = 119;  // "N/A"

// The program lacks the rights to open the drives: the message at start-up and at a set-up
// page's Next, with the offer to start again with administrator rights (a Yes/No question),
// or without it where that cannot be done.
inline constexpr int kNoDriveRightsQuestion = 20200;
inline constexpr int kNoDriveRightsNotice = 20201;

}  // namespace StringId
