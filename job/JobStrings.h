// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers of the string-table texts that the progress page, the job log, the sector map
// legend and the end-of-job countdown show (resources/StringTableData.cpp holds the texts).

// Job log events.
inline constexpr int kStrLogStarted = 0;
inline constexpr int kStrLogPaused = 1;
inline constexpr int kStrLogResumed = 2;
inline constexpr int kStrLogAborted = 3;
inline constexpr int kStrLogReadError = 20;
inline constexpr int kStrLogWriteError = 21;
inline constexpr int kStrLogCompleted = 3069;
inline constexpr int kStrLogSourceUnplugged = 3070;
inline constexpr int kStrLogDestinationUnplugged = 3071;

// Job log list columns.
inline constexpr int kStrColumnProcessName = 3049;
inline constexpr int kStrColumnSectorNumber = 3050;
inline constexpr int kStrColumnLogTime = 3051;

// Messages and captions.
inline constexpr int kStrPleaseStopToExit = 104;
inline constexpr int kStrConfirmation = 118;
inline constexpr int kStrInformation = 3024;
inline constexpr int kStrInformationWarning = 12006;
inline constexpr int kStrStopQuestion = 3094;
inline constexpr int kStrProcessCompleted = 11207;
inline constexpr int kStrAppCaption = 12024;

// Buttons.
inline constexpr int kStrPause = 3039;
inline constexpr int kStrResume = 3040;
inline constexpr int kStrStop = 3041;
inline constexpr int kStrFinish = 3043;
inline constexpr int kStrBack = 3036;
inline constexpr int kStrCancel = 3097;

// Job names (completion text).
inline constexpr int kStrCloning = 3065;
inline constexpr int kStrImaging = 3013;
inline constexpr int kStrImageRestoration = 12062;
inline constexpr int kStrSurfaceScan = 12068;

// Page captions: drives, paths and sizes.
inline constexpr int kStrSourceDrive = 3025;
inline constexpr int kStrDestinationDrive = 3026;
inline constexpr int kStrSourcePath = 12027;
inline constexpr int kStrDestinationPath = 12049;
inline constexpr int kStrSourceDriveSize = 110;
inline constexpr int kStrDestinationDriveSize = 111;
inline constexpr int kStrDestinationFreeSpace = 112;
inline constexpr int kStrSourceImageSize = 13005;

// Sector map legend and the scan figures.
inline constexpr int kStrLegendBad = 3099;
inline constexpr int kStrLegendRead = 3100;
inline constexpr int kStrLegendUnread = 3101;
inline constexpr int kStrSectorsPerCell = 12080;
inline constexpr int kStrProcessCompletedCaption = 3102;
inline constexpr int kStrSpeedCaption = 20000;
inline constexpr int kStrSpeedUnit = 20001;
inline constexpr int kStrTimeLeft = 20002;
inline constexpr int kStrAverage = 20003;    // "average": after the job, beside its rate
inline constexpr int kStrNoSpeedYet = 20004; // "-": before the first estimate

// Unplugged-drive dialog.
inline constexpr int kStrUnpluggedDrives = 120;
inline constexpr int kStrWaitingForSource = 3081;
inline constexpr int kStrSourceAvailable = 3083;
inline constexpr int kStrDestinationAvailable = 3084;
inline constexpr int kStrWaitingForDestination = 3085;
inline constexpr int kStrWaitingForImageFileSystem = 20130;
inline constexpr int kStrUnmountToGoOn = 20131;  // %1: the mount points
inline constexpr int kStrBackButNotOpened = 20132;

// End-of-job countdown.
inline constexpr int kStrRestartButton = 201;
inline constexpr int kStrShutDownButton = 202;
inline constexpr int kStrRestartWord = 125;
inline constexpr int kStrShutDownWord = 126;
inline constexpr int kStrSystemWill = 12063;
inline constexpr int kStrIn = 12065;
inline constexpr int kStrSeconds = 12064;
