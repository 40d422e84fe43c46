#pragma once

namespace vesk::gui {
// Registers res/vesk.qrc (skin, icons); the library is static, so the
// program has to ask for them. Also maps the fonts the layouts name onto
// fonts a Debian desktop has (see UseStockFonts). Safe to call more than once.
void InitResources();

// The layouts name the fonts they were drawn with ("Microsoft Sans Serif",
// "MS Shell Dlg", "Arial"). None is installed on Linux, and fontconfig's
// stand-in runs wider than the dialog units leave room for. Each name is
// mapped to Liberation Sans (Arial's metrics) with WenQuanYi Micro Hei for
// Chinese text; scripts/setup installs both.
void UseStockFonts();
}  // namespace vesk::gui
