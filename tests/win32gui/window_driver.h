#pragma once
// Drives the real Win32 window the way a user's clicks do (BM_CLICK, a list
// selection with its notification, text into an edit, WM_DEVICECHANGE) and
// reads it back; catches its message boxes and answers them with OK where
// they open. Shared by the window's tests and its tour.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32gui/main_window.h"

namespace vesk::win32gui::drive {

// A message box the window opened: its caption, text and buttons.
struct Box {
    std::string caption;
    std::string text;
    int buttons = 0;
};

// Answers every message box of one GUI thread as soon as it opens: with
// OK, or with the button answerWith chose where the box has it.
class BoxWatcher {
public:
    explicit BoxWatcher(DWORD guiThread);
    ~BoxWatcher();
    std::vector<Box> boxes() const;
    void answerWith(int button) { answer_ = button; }

private:
    void Look();

    DWORD guiThread_;
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::vector<HWND> answered_;
    std::atomic<int> answer_{IDOK};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers the next open-file dialog of one GUI thread as a user does: picks
// entry `filterIndex` (from 0) of its file-type list, types `file` as the
// name and presses Open. Runs on a thread of its own, as the dialog holds
// the GUI thread in its modal loop while it is open.
class FileChooser {
public:
    FileChooser(DWORD guiThread, int filterIndex, std::wstring file);
    ~FileChooser();
    // The file-type list's entries as the dialog showed them; empty until
    // it has been answered.
    std::vector<std::string> filters() const;

private:
    bool Answer();

    DWORD guiThread_;
    int filterIndex_;
    std::wstring file_;
    mutable std::mutex mutex_;
    std::vector<std::string> filters_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Serves the GUI thread's messages until `done` holds; false after
// `limitMs`, a guard against a hang rather than a measure.
bool PumpUntil(MainWindow& window, const std::function<bool()>& done, int limitMs = 30000);
// Serves the GUI thread's messages for `ms`.
void PumpFor(MainWindow& window, int ms);

std::string Text(HWND w);
// What `w` paints over its client area (WM_PRINTCLIENT), row by row, each
// pixel 0x00RRGGBB; `width` is set to the row's length.
std::vector<uint32_t> PrintedPixels(HWND w, int& width);
void SetText(HWND w, std::string_view utf8);
// Replaces an edit's text as typing does, with its change notification
// (a multi-line edit sends none for WM_SETTEXT).
void Type(HWND w, std::string_view utf8);
bool Enabled(HWND w);
bool Visible(HWND w);
bool Checked(HWND w);
// Clicks a button: what a user's click sends.
void Click(HWND w);
// Selects the first entry that starts with `prefix` (exactly `prefix` when
// `exact`) and notifies the window as a user's choice does. False when no
// entry matches.
bool Choose(MainWindow& window, int listId, std::string_view prefix, bool exact = false);
std::vector<std::string> Entries(HWND combo);
int Selected(HWND combo);
// The tab page shown after choosing tab `index` as a user does.
void ChooseTab(MainWindow& window, int index);
// A port's device-change message, as the system broadcasts it.
void SendPortEvent(MainWindow& window, WPARAM event, std::string_view port);

// The system's serial-port table, where a virtual COM driver registers its
// ports: `port` listed as "<port> #VeskSim<port>".
void RegisterPort(const std::string& port);
void UnregisterPort(const std::string& port);

// A unix path as a Windows program under Wine opens it.
std::string WinePath(const std::string& unixPath);
std::string Env(const char* name);

}  // namespace vesk::win32gui::drive
