#pragma once
// Texts the Qt shell shows itself (UTF-8). Control captions live in the
// res/*.ui files.

namespace vesk::gui::msg {

// Caption of every message box.
inline constexpr const char* kProgramName = "VESK_BootTool";
inline constexpr const char* kAboutEntry = "关于 VESK_BootTool(&A)...";
inline constexpr const char* kAboutLink = "About VESK_BootTool";
inline constexpr const char* kDtrToolTip = "USB to TTL module must have DTR flow control";
inline constexpr const char* kStatusTab = "Status Area";
inline constexpr const char* kDebugTab = "Debug Area";

// Start-up without a display.
inline constexpr const char* kNoDisplay =
    "vesk-boottool: no display (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen)\n";

// The command line it takes.
inline constexpr const char* kUsage =
    "usage: vesk-boottool [--job FILE]\n"
    "  --job FILE   open the Production Area with this job loaded, ready for Start\n";

// ---- production page -------------------------------------------------------------
inline constexpr const char* kProductionTab = "Production Area";
inline constexpr const char* kOpenJob = "Open Job…";
inline constexpr const char* kOpenJobTitle = "Open Job";
inline constexpr const char* kJobFileFilter =
    "Job Files(*.toml) (*.toml *.TOML);;All Files(*.*) (*)";
inline constexpr const char* kStart = "Start";
inline constexpr const char* kStop = "Stop";
// Header captions, each followed by its value.
inline constexpr const char* kJobCaption = "Job";
inline constexpr const char* kChipCaption = "Chip";
inline constexpr const char* kImagesCaption = "Images";
inline constexpr const char* kSerialCaption = "Serial numbers";
inline constexpr const char* kRecordsCaption = "Records";
inline constexpr const char* kPortsCaption = "Ports";
inline constexpr const char* kRunCaption = "This run";
inline constexpr const char* kDayCaption = "Today";

}  // namespace vesk::gui::msg
