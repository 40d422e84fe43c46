#pragma once
// Dialog and control ids of the main window, its pages and the About box.
// The one home of these numbers: the Win32 view's resource script reads them
// through a header generated from this file (src/win32gui/rc_ids.cmake), so
// keep every id a plain `inline constexpr int kName = number;` line.

namespace vesk::app {

namespace dialog {
inline constexpr int kAbout = 100;
inline constexpr int kMain = 127;
inline constexpr int kStatusPage = 141;
inline constexpr int kConsolePage = 143;
inline constexpr int kProductionPage = 145;
}  // namespace dialog

// The window icon and the system menu's About entry text.
namespace resource {
inline constexpr int kIcon = 134;
inline constexpr int kAboutEntry = 101;
}  // namespace resource

namespace id {
// Main window (template 127).
inline constexpr int kPortNumber = 1001;
inline constexpr int kBaudRate = 1002;
inline constexpr int kMcuType = 1003;
inline constexpr int kErase = 1006;
inline constexpr int kOpen = 1009;
inline constexpr int kClose = 1010;
inline constexpr int kAutoDownload = 1011;
inline constexpr int kProgress = 1012;
inline constexpr int kRunApp = 1022;
inline constexpr int kVerify = 1023;
inline constexpr int kCodePath = 1025;
inline constexpr int kCodeFile = 1026;
inline constexpr int kDownload = 1027;
inline constexpr int kPortNumberLabel = 1030;
inline constexpr int kMcuTypeLabel = 1032;
inline constexpr int kBaudRateLabel = 1034;
inline constexpr int kPortSettingsGroup = 1039;
inline constexpr int kProgressGroup = 1040;
inline constexpr int kFunctionGroup = 1041;
inline constexpr int kFileGroup = 1042;
inline constexpr int kClearWindow = 1050;
inline constexpr int kDtr = 1052;
inline constexpr int kTab = 1075;
inline constexpr int kCodeCrcLabel = 1081;
inline constexpr int kCodeCrc = 1082;
inline constexpr int kCodeCheck = 1083;
inline constexpr int kDataCheck = 1084;
inline constexpr int kDataFile = 1085;
inline constexpr int kDataPath = 1086;
inline constexpr int kDataCrcLabel = 1087;
inline constexpr int kDataCrc = 1088;
inline constexpr int kEepromCheck = 1090;
inline constexpr int kIcon = 1100;
// The bottom edge's name, and in its place the note on why the operations
// are off while the Production Area's line runs.
inline constexpr int kBottomLabel = 1094;
inline constexpr int kProductionNote = 1095;
// The About box's link at the bottom edge's right end.
inline constexpr int kAboutLink = 1096;
// Status page (template 141).
inline constexpr int kStatusEdit = 1099;
inline constexpr int kRunState = 1013;
// Console page (template 143).
inline constexpr int kSendCmd = 1018;
inline constexpr int kTextMode = 1049;
inline constexpr int kScriptFile = 1091;
inline constexpr int kTxLength = 1043;
inline constexpr int kRxLength = 1079;
inline constexpr int kClearData = 1050;
inline constexpr int kTxText = 1014;
inline constexpr int kRxText = 1015;
inline constexpr int kTxLengthLabel = 1036;
// The script box's browse button and the refusal line above the replies:
// one control each in the Win32 view, part of their neighbours in Qt's.
inline constexpr int kScriptBrowse = 1092;
inline constexpr int kNotice = 1093;
// Production Area page (template 145, its controls made by the Win32 view).
inline constexpr int kOpenJob = 1201;
inline constexpr int kStartLine = 1202;
inline constexpr int kStopLine = 1203;
inline constexpr int kJobName = 1204;
inline constexpr int kJobChip = 1205;
inline constexpr int kJobImages = 1206;
inline constexpr int kJobSerial = 1207;
inline constexpr int kJobRecords = 1208;
inline constexpr int kJobPorts = 1209;
inline constexpr int kRunCounters = 1210;
inline constexpr int kDayCounters = 1211;
inline constexpr int kJobError = 1212;
inline constexpr int kLineHint = 1213;
inline constexpr int kTileArea = 1214;
}  // namespace id

// The main window's operations, off while the Production Area's line runs:
// its workers use the chips, the single-chip page only watches.
inline constexpr int kLockedWhileProductionRuns[] = {id::kAutoDownload, id::kErase, id::kDownload,
                                                     id::kVerify, id::kRunApp};

}  // namespace vesk::app
