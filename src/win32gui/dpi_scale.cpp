#include "win32gui/dpi_scale.h"

namespace vesk::win32gui {

DpiScale DpiScaleOf(HWND window) {
    // Looked up, not linked: older systems lack it and would refuse to
    // start the program.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (dpiForWindow && window) {
        if (const UINT dpi = dpiForWindow(window); dpi > 0) return {static_cast<int>(dpi)};
    }
    HDC dc = ::GetDC(window);
    const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc) ::ReleaseDC(window, dc);
    return {dpi > 0 ? dpi : kDesignDpi};
}

}  // namespace vesk::win32gui
