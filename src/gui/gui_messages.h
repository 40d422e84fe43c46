#pragma once
// Texts only the Qt shell shows (UTF-8); what both views show is in
// app/app_messages.h. Control captions live in the res/*.ui files.

namespace vesk::gui::msg {

inline constexpr const char* kAboutEntry = "关于 VESK_BootTool(&A)...";

// Start-up without a display.
inline constexpr const char* kNoDisplay =
    "vesk-boottool: no display (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen)\n";

}  // namespace vesk::gui::msg
