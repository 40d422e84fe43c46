#pragma once
// The window's sizes are drawn for 96 dots per inch; a screen set to 120,
// 144 or 192 gets them scaled, as the dialog templates' controls are by the
// system. One DpiScale per window, taken from the screen the window is on.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vesk::win32gui {

inline constexpr int kDesignDpi = 96;

struct DpiScale {
    int dpi = kDesignDpi;
    // A length drawn at 96 dpi, in this screen's pixels.
    int px(int designPx) const { return ::MulDiv(designPx, dpi, kDesignDpi); }
};

// The window's own DPI where the system tells it (Windows 10 1607 and
// later, per screen), else the system's.
DpiScale DpiScaleOf(HWND window);

}  // namespace vesk::win32gui
