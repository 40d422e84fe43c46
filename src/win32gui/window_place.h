#pragma once
// Where the main window opens: where the user left it last time, while that
// place is still on a screen; else centred on the screen it is on. The place
// is kept per user under HKCU\Software\VESK\VESK_BootTool.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vesk::win32gui {

// Moves `window` (not yet shown) to its place.
void PlaceWindow(HWND window);
// Keeps where `window` is now for the next start.
void KeepWindowPlace(HWND window);

}  // namespace vesk::win32gui
