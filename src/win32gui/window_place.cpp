/*
 * Saves the top-left corner of a window as one raw POINT in a per-user registry value and moves a
 * window back there; the size is neither stored nor changed. PlaceWindow reads what
 * KeepWindowPlace wrote, and centres the window when the value is missing, has another type or
 * size, or lies off the screens. Both sides use screen coordinates, so the writer converts a
 * minimised window's placement first.
 */
#include "win32gui/window_place.h"

namespace vesk::win32gui {

namespace {

constexpr wchar_t kKey[] = L"Software\\VESK\\VESK_BootTool";
constexpr wchar_t kValue[] = L"WindowPosition";

}  // namespace

void PlaceWindow(HWND window) {
    RECT now{};
    ::GetWindowRect(window, &now);
    const int width = now.right - now.left, height = now.bottom - now.top;
    POINT kept{};
    DWORD size = sizeof(kept);
    // A longer value fails the call for want of room; a shorter one succeeds and is caught by the
    // size check.
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_BINARY, nullptr, &kept, &size) ==
            ERROR_SUCCESS &&
        size == sizeof(kept)) {
        // Only while its title bar is still on a screen the user can reach.
        const RECT title{kept.x, kept.y, kept.x + width, kept.y + ::GetSystemMetrics(SM_CYCAPTION)};
        if (::MonitorFromRect(&title, MONITOR_DEFAULTTONULL)) {
            ::SetWindowPos(window, nullptr, kept.x, kept.y, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return;
        }
    }
    MONITORINFO screen{};
    screen.cbSize = sizeof(screen);
    if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &screen)) return;
    // The work area leaves out the taskbar. From 0 to 1920 with a width of 800, the left edge
    // becomes 560.
    const RECT& free = screen.rcWork;
    ::SetWindowPos(window, nullptr, free.left + (free.right - free.left - width) / 2,
                   free.top + (free.bottom - free.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void KeepWindowPlace(HWND window) {
    // A minimised window's place is where it comes back to, which the
    // placement gives relative to the work area; else its screen place.
    RECT now{};
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (::IsIconic(window)) {
        if (!::GetWindowPlacement(window, &placement)) return;
        MONITORINFO screen{};
        screen.cbSize = sizeof(screen);
        ::GetMonitorInfoW(::MonitorFromRect(&placement.rcNormalPosition, MONITOR_DEFAULTTOPRIMARY),
                          &screen);
        // With a taskbar 40 pixels high along the top, a placement top of 100 becomes 140 on the
        // screen.
        now = placement.rcNormalPosition;
        ::OffsetRect(&now, screen.rcWork.left - screen.rcMonitor.left,
                     screen.rcWork.top - screen.rcMonitor.top);
    } else if (!::GetWindowRect(window, &now)) {
        return;
    }
    const POINT kept{now.left, now.top};
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return;
    ::RegSetValueExW(key, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&kept),
                     sizeof(kept));
    ::RegCloseKey(key);
}

}  // namespace vesk::win32gui
