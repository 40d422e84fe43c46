#pragma once
// Texts the Qt shell shows itself (UTF-8). Control captions live in the
// res/*.ui files.

namespace vesk::gui::msg {

// Caption of every message box.
inline constexpr const char* kProgramName = "VESK_BootTool";
inline constexpr const char* kAboutEntry = "关于 VESK_BootTool(&A)...";
inline constexpr const char* kDtrToolTip = "USB to TTL module must have DTR flow control";
inline constexpr const char* kStatusTab = "Status Area";
inline constexpr const char* kDebugTab = "Debug Area";

// Start-up without a display.
inline constexpr const char* kNoDisplay =
    "vesk-boottool: no display (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen)\n";

}  // namespace vesk::gui::msg
