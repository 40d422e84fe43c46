/*
 * Acts on a MainWindow by sending its controls and dialogs the messages that user actions produce,
 * then reads the result back. Sent messages return only after their handler has run, so a handler
 * that opens a modal dialog holds the caller until the dialog closes. That is why BoxWatcher and
 * FileChooser work from threads of their own, polling the GUI thread's windows. The pump functions
 * belong on the GUI thread and let it serve messages while a test waits.
 */
#include "window_driver.h"

#include <commctrl.h>
#include <dbt.h>
#include <dlgs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/control_ids.h"
#include "win32gui/wide_text.h"

namespace vesk::win32gui::drive {

namespace {

constexpr wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A failed call leaves the buffer empty, so the result then matches no class name.
std::wstring ClassOf(HWND w) {
    wchar_t name[64] = L"";
    ::GetClassNameW(w, name, 64);
    return name;
}

// The buffer has room for the terminating null, and the final size is the count really copied, in
// case the text shrank between the two calls. From a watcher thread this waits for the GUI thread
// to serve the text request, which a dialog's modal loop does.
std::wstring WideText(HWND w) {
    const int n = ::GetWindowTextLengthW(w);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(w, text.data(), n + 1)));
    return text;
}

// Drains the queue without blocking. A message that translate takes must not be dispatched again.
void Serve(MainWindow& window) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!window.translate(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

}  // namespace

// The thread looks every 10 ms until one dialog has been answered, then ends, so each chooser
// serves a single dialog.
FileChooser::FileChooser(DWORD guiThread, int filterIndex, std::wstring file)
    : guiThread_(guiThread), filterIndex_(filterIndex), file_(std::move(file)) {
    thread_ = std::thread([this] {
        while (!stop_ && !Answer()) ::Sleep(10);
    });
}

FileChooser::~FileChooser() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> FileChooser::filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
}

// Returns false while no matching dialog is up, which makes the thread try again.
bool FileChooser::Answer() {
    // The open-file dialog is the thread's dialog with a file-type list.
    HWND dialog = nullptr;
    ::EnumThreadWindows(
        guiThread_,
        [](HWND w, LPARAM out) -> BOOL {
            // Message boxes share the class #32770, so the file-type list is what tells the file
            // dialog apart.
            if (::IsWindowVisible(w) && ClassOf(w) == L"#32770" && ::GetDlgItem(w, cmb1)) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) return false;
    HWND types = ::GetDlgItem(dialog, cmb1);
    std::vector<std::string> seen;
    const auto count = ::SendMessageW(types, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // The length leaves out the terminating null that the list writes, hence the extra
        // character, which is cut off again below.
        std::wstring entry(static_cast<size_t>(::SendMessageW(types, CB_GETLBTEXTLEN, i, 0)) + 1,
                           L'\0');
        ::SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
        entry.resize(entry.find(L'\0'));
        seen.push_back(Narrow(entry));
    }
    ::SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(filterIndex_), 0);
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(types));
    // The name box is a combo box in newer dialogs, an edit in older ones.
    HWND name = ::GetDlgItem(dialog, cmb13);
    if (!name) name = ::GetDlgItem(dialog, edt1);
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file_.c_str()));
    {
        // Stored before OK is posted, so the entries are in place by the time the dialog closes.
        std::lock_guard lock(mutex_);
        filters_ = std::move(seen);
    }
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
    return true;
}

BoxWatcher::BoxWatcher(DWORD guiThread) : guiThread_(guiThread) {
    thread_ = std::thread([this] {
        while (!stop_) {
            Look();
            ::Sleep(10);
        }
    });
}

BoxWatcher::~BoxWatcher() {
    stop_ = true;
    thread_.join();
}

std::vector<Box> BoxWatcher::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

// Handles are collected first and examined after the enumeration. Only this watcher's thread runs
// the method; the lock is there for callers of boxes().
void BoxWatcher::Look() {
    std::vector<HWND> found;
    ::EnumThreadWindows(
        guiThread_,
        [](HWND w, LPARAM out) -> BOOL {
            if (::IsWindowVisible(w) && ClassOf(w) == L"#32770") {
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    for (HWND w : found) {
        {
            // A box stays visible until it has served the posted answer, so without this check a
            // look 10 ms later could record it twice.
            std::lock_guard lock(mutex_);
            if (std::find(answered_.begin(), answered_.end(), w) != answered_.end()) continue;
        }
        Box box;
        box.caption = Narrow(WideText(w));
        // Only the window's own message boxes: the About box is a dialog too.
        if (box.caption != "VESK_BootTool") continue;
        int answer = IDOK;
        HWND button = nullptr;
        for (HWND child = ::GetWindow(w, GW_CHILD); child;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            const std::wstring kind = ClassOf(child);
            if (kind == L"Button" && ::IsWindowVisible(child)) {
                ++box.buttons;
                const int id = ::GetDlgCtrlID(child);
                // The chosen button wins in whatever order the children come. With IDCANCEL
                // chosen, OK is taken first and Cancel then replaces it; if Cancel comes first,
                // button is set and OK is passed over.
                if (id == answer_ || (id == IDOK && !button)) {
                    answer = id;
                    button = child;
                }
            } else if (kind == L"Static") {
                const std::string text = Narrow(WideText(child));
                if (!text.empty()) box.text += text;
            }
        }
        {
            // Recorded before the answer is posted, so code that runs once the box has closed
            // already finds it in boxes().
            std::lock_guard lock(mutex_);
            answered_.push_back(w);
            boxes_.push_back(box);
        }
        ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
    }
}

// Pending messages are served before the first check of done. The wait ends on new input or after
// 10 ms, so a condition changed by another thread without a message is still noticed. The limit is
// tested only between rounds; a handler that runs long can overstep it.
bool PumpUntil(MainWindow& window, const std::function<bool()>& done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    Serve(window);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Serve(window);
    }
    return true;
}

// The extra second makes the condition, not the limit, end the wait: for 500 ms the limit is 1500
// ms.
void PumpFor(MainWindow& window, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpUntil(
        window, [&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

std::vector<uint32_t> PrintedPixels(HWND w, int& width) {
    RECT client{};
    ::GetClientRect(w, &client);
    width = client.right;
    HDC dc = ::CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height puts the top row first in memory, and 32 bits per pixel leave no padding
    // between rows, so the pixels can be copied as one block.
    info.bmiHeader = {
        sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::SendMessageW(w, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::GdiFlush();
    // Drawing may be batched, hence the flush before this read. The copy has to be made before the
    // bitmap, which owns the memory, is deleted.
    const auto* first = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> pixels(first, first + static_cast<size_t>(client.right) * client.bottom);
    // The top byte carries no colour in this format and would upset comparisons.
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return pixels;
}

std::string Text(HWND w) { return w ? Narrow(WideText(w)) : std::string(); }

void SetText(HWND w, std::string_view utf8) { ::SetWindowTextW(w, Widen(utf8).c_str()); }

void Type(HWND w, std::string_view utf8) {
    ::SendMessageW(w, EM_SETSEL, 0, -1);
    ::SendMessageW(w, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Widen(utf8).c_str()));
}

// A null handle gives false here and in the next two functions, so they can be polled before a
// control exists.
bool Enabled(HWND w) { return w && ::IsWindowEnabled(w); }

bool Visible(HWND w) { return w && ::IsWindowVisible(w); }

bool Checked(HWND w) { return w && ::SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The notification a click gives the button's dialog. BM_CLICK would press
// the button with a mouse capture, which under Wine grabs the X pointer for
// the whole of the handler; a disabled button takes no click.
void Click(HWND w) {
    if (!::IsWindowEnabled(w)) return;
    ::SendMessageW(::GetParent(w), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(w), BN_CLICKED),
                   reinterpret_cast<LPARAM>(w));
}

// The search starts at the top and ignores case. A prefix match for "COM1" could land on COM10, so
// callers choosing a port add a space: "COM1 ". Setting the selection by message raises no
// notification, so it is sent separately.
bool Choose(MainWindow& window, int listId, std::string_view prefix, bool exact) {
    HWND combo = window.control(listId);
    const std::wstring wide = Widen(prefix);
    const LRESULT index =
        ::SendMessageW(combo, exact ? CB_FINDSTRINGEXACT : CB_FINDSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(wide.c_str()));
    if (index == CB_ERR) return false;
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(window.hwnd(), WM_COMMAND, MAKEWPARAM(listId, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
    return true;
}

// An error count of -1 skips the loop and gives an empty list.
std::vector<std::string> Entries(HWND combo) {
    std::vector<std::string> out;
    const int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring item(static_cast<size_t>(length) + 1, L'\0');
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<size_t>(length));
        out.push_back(Narrow(item));
    }
    return out;
}

// Gives -1 (CB_ERR) when nothing is selected.
int Selected(HWND combo) { return static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0)); }

void ChooseTab(MainWindow& window, int index) {
    HWND tab = window.control(app::id::kTab);
    ::SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    // TCM_SETCURSEL moves the tab but sends no TCN_SELCHANGE, so the window would not switch its
    // page without this.
    NMHDR change{tab, static_cast<UINT_PTR>(app::id::kTab), static_cast<UINT>(TCN_SELCHANGE)};
    ::SendMessageW(window.hwnd(), WM_NOTIFY, static_cast<WPARAM>(app::id::kTab),
                   reinterpret_cast<LPARAM>(&change));
}

void SendPortEvent(MainWindow& window, WPARAM event, std::string_view port) {
    const std::wstring name = Widen(port);
    // The name runs on past the end of the structure. For "COM10" that adds (5 + 1) * 2 = 12
    // bytes, terminating null included.
    std::vector<BYTE> buffer(sizeof(DEV_BROADCAST_PORT_W) + (name.size() + 1) * sizeof(wchar_t));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_PORT_W*>(buffer.data());
    broadcast->dbcp_size = static_cast<DWORD>(buffer.size());
    broadcast->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::copy(name.begin(), name.end(), broadcast->dbcp_name);
    broadcast->dbcp_name[name.size()] = L'\0';
    ::SendMessageW(window.hwnd(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
}

// The value is named after the device and its data is the port: \Device\VeskSimCOM10 holds COM10.
// If the key can't be opened, the port is silently left out. A volatile key, where this call
// creates it, is not kept on disk.
void RegisterPort(const std::string& port) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring name = L"\\Device\\VeskSim" + Widen(port);
    const std::wstring data = Widen(port);
    ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

// The value name must be built just as in RegisterPort, or the entry stays behind.
void UnregisterPort(const std::string& port) {
    const std::wstring name = L"\\Device\\VeskSim" + Widen(port);
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSerialComm, name.c_str());
}

// Wine maps Z: to the unix root by default, so the path must be absolute: /tmp/a becomes Z:/tmp/a.
std::string WinePath(const std::string& unixPath) { return "Z:" + unixPath; }

// An unset variable reads as an empty string, since a std::string must not be built from null;
// callers can't tell unset from empty.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace vesk::win32gui::drive
