// The Win32 window's tour under Wine (tests/win32gui/screenshots.sh runs it
// on Xvfb): prints start-up to first paint, asks for the README's
// screenshots at start, connected, on the Debug Area page, during a
// download and of the About box, then measures the GUI thread during a 64 KiB
// Auto Download at 2000000 baud with a heartbeat: a thread posts a beat
// every millisecond and the window's thread notes how late each one is
// served. Last, the Production Area: a job over LINE_PORT and COM10, where
// screenshots.sh puts a chip of another type, Start, and its screenshot once
// the chip's tile is green with its number and COM10's red with its reason.
// Prints; asserts nothing.
//   win32gui_tour --first-paint
//   win32gui_tour SHOT_DIR SHOT_PORT MEASURE_PORT LINE_PORT IMAGE   (paths as Wine sees them)

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/control_ids.h"
#include "app/production_board.h"
#include "boot/boot_messages.h"
#include "boot/session.h"
#include "link/system_ports.h"
#include "win32gui/main_window.h"
#include "win32gui/wide_text.h"
#include "window_driver.h"

namespace {

using namespace vesk;
using namespace vesk::win32gui;
namespace id = vesk::app::id;
namespace dialog = vesk::app::dialog;
using namespace vesk::win32gui::drive;
using Clock = std::chrono::steady_clock;

// Nanoseconds since the Unix epoch, as `date +%s%N` gives them.
long long UnixNowNs() {
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    return static_cast<long long>(t.QuadPart - 116444736000000000ULL) * 100;
}

// Serves messages until the main window's first paint has been dispatched.
void PumpToFirstPaint(MainWindow& window) {
    MSG message;
    bool painted = false;
    while (!painted && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        const bool paint = message.message == WM_PAINT && message.hwnd == window.hwnd();
        if (!window.translate(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        painted = paint;
    }
}

std::unique_ptr<MainWindow> MakeWindow(boot::Session& session) {
    return std::make_unique<MainWindow>(
        ::GetModuleHandleW(nullptr), session, [] { return link::SystemPortEntries(); }, false);
}

int FirstPaint() {
    const long long launchNs = std::atoll(Env("VESK_LAUNCH_NS").c_str());
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    boot::Session session(link::MakeSystemSerialDevice(), link::DroppedDiagnostics());
    auto window = MakeWindow(session);
    window->create();
    PumpToFirstPaint(*window);
    if (launchNs > 0) {
        std::printf("win32 start-up to first paint: %.0f ms from launch\n",
                    double(UnixNowNs() - launchNs) / 1e6);
    }
    return 0;
}

// Asks the script for a screenshot of the window whose X title ends in
// `title` and waits, serving messages, until it is taken.
void Shot(MainWindow& window, const std::string& dir, const std::string& name,
          const std::string& title) {
    const std::string request = dir + "/request";
    { std::ofstream(request + ".tmp") << name << '\n' << title << '\n'; }
    ::MoveFileExA((request + ".tmp").c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING);
    PumpUntil(
        window, [&] { return ::GetFileAttributesA(request.c_str()) == INVALID_FILE_ATTRIBUTES; },
        20000);
}

// The heartbeat: beats posted from a thread, each carrying when it was sent.
class Heartbeat {
public:
    Heartbeat() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VeskTourHeartbeat";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!pending_.exchange(true)) {
                    ::PostMessageW(hwnd_, WM_APP, 0,
                                   static_cast<LPARAM>(Clock::now().time_since_epoch().count()));
                }
                ::Sleep(1);
            }
        });
    }
    ~Heartbeat() {
        stop_ = true;
        thread_.join();
        ::DestroyWindow(hwnd_);
    }
    double longestMs() const { return longestNs_ / 1e6; }
    long beats() const { return beats_; }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Heartbeat*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_APP && self) {
            const long long late = Clock::now().time_since_epoch().count() - lParam;
            self->longestNs_ = std::max(self->longestNs_, late);
            ++self->beats_;
            self->pending_ = false;
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pending_{false};
    long long longestNs_ = 0;
    long beats_ = 0;
};

MainWindow* gWindow = nullptr;
std::string gShotDir;

void CALLBACK ShootDownload(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND bar = gWindow->control(id::kProgress);
    const auto pos = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
    const auto high = ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    if (high <= 0 || pos * 100 < high * 40) return;
    ::KillTimer(nullptr, timer);
    Shot(*gWindow, gShotDir, "win-downloading", "VESK_BootTool_V4.0\"");
}

void CALLBACK ShootAbout(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    HWND about = ::GetActiveWindow();
    Shot(*gWindow, gShotDir, "win-about", " VESK_BootTool\"");
    ::PostMessageW(about, WM_COMMAND, IDOK, 0);
}

bool Connect(MainWindow& window, const std::string& port, const char* baud) {
    Choose(window, id::kPortNumber, port + " ");
    Choose(window, id::kMcuType, "KT470xP", true);
    Choose(window, id::kBaudRate, baud, true);
    Click(window.control(id::kOpen));
    return PumpUntil(window, [&] { return Enabled(window.control(id::kAutoDownload)); });
}

// Is the tip over the grey Erase button up, the mouse resting on it?
bool LockTipShows(MainWindow& window) {
    RECT erase{};
    ::GetWindowRect(window.control(id::kErase), &erase);
    ::SetCursorPos((erase.left + erase.right) / 2, (erase.top + erase.bottom) / 2);
    return PumpUntil(
        window, [&] { return ::IsWindowVisible(window.lockTip()) != FALSE; }, 3000);
}

// The line: a job over `linePort` and COM10, Start, the screenshot once the
// chip's tile is green with its number and COM10's has failed, then Stop.
void ShootProduction(MainWindow& window, const std::string& shotDir, const std::string& linePort,
                     const std::string& image) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path dir = std::filesystem::path(temp) / L"vesk-win32gui-tour-line";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Widen(image), dir / L"fw.bin");
    std::ofstream(dir / L"line-3.toml")
        << "station = \"line-3\"\nchip = \"KT470xP\"\nbaud = 2000000\ncode = \"fw.bin\"\n"
           "ports = [\""
        << linePort
        << "\", \"COM10\"]\n[serial]\nat = 0x4000\nbytes = 4\npool = \"board\"\nstart = 1001\n";

    ChooseTab(window, 2);
    ProductionPage& page = window.productionPage();
    page.model().openJob(Narrow((dir / L"line-3.toml").wstring()));
    PumpUntil(window, [&] { return !page.model().loading(); });
    Click(page.control(id::kStartLine));
    const auto ended = [&](size_t tile) {
        const auto& tiles = page.shownTiles();
        return tiles.size() > tile && (tiles[tile].phase == app::TilePhase::Ok ||
                                       tiles[tile].phase == app::TilePhase::Failed);
    };
    PumpUntil(
        window, [&] { return ended(0) && ended(1); }, 60000);
    if (!ended(0) || page.shownTiles()[0].phase != app::TilePhase::Ok)
        std::puts("tour: the line's chip was not programmed");
    if (!ended(1) || page.shownTiles()[1].phase != app::TilePhase::Failed)
        std::puts("tour: COM10's tile did not fail");
    PumpFor(window, 500);
    Shot(window, shotDir, "win-production", "VESK_BootTool_V4.0\"");
    ChooseTab(window, 0);
    std::printf("tour: the tip over a locked operation shows: %s\n",
                LockTipShows(window) ? "yes" : "no");
    Click(page.control(id::kStopLine));
    PumpUntil(window, [&] { return !page.model().running(); });
}

int Tour(const std::string& shotDir, const std::string& shotPort, const std::string& measurePort,
         const std::string& linePort, const std::string& image) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    RegisterPort(shotPort);
    RegisterPort(measurePort);
    RegisterPort(linePort);
    RegisterPort("COM10");
    BoxWatcher boxes(::GetCurrentThreadId());
    boot::Session session(link::MakeSystemSerialDevice(), link::DroppedDiagnostics());
    auto window = MakeWindow(session);
    gWindow = window.get();
    gShotDir = shotDir;
    window->create();
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    window->model().setImageLogFolder(std::filesystem::path(temp) / L"vesk-win32gui-tour");
    PumpFor(*window, 300);
    const std::string main = "VESK_BootTool_V4.0\"";
    Shot(*window, shotDir, "win-main-window", main);

    if (!Connect(*window, shotPort, "115200")) std::puts("tour: the first chip did not connect");
    Shot(*window, shotDir, "win-connected", main);

    ChooseTab(*window, 1);
    HWND console = window->page(dialog::kConsolePage);
    Type(::GetDlgItem(console, id::kTxText), "AA A1 00 55");
    Click(::GetDlgItem(console, id::kSendCmd));
    PumpUntil(*window, [&] { return Text(::GetDlgItem(console, id::kRxLength)) != "0"; });
    Shot(*window, shotDir, "win-debug-area", main);
    ChooseTab(*window, 0);

    SetText(window->control(id::kCodePath), image);
    ::SetTimer(nullptr, 0, 50, ShootDownload);
    Click(window->control(id::kAutoDownload));
    PumpUntil(
        *window, [&] { return Enabled(window->control(id::kOpen)); }, 60000);

    ::SetTimer(nullptr, 0, 300, ShootAbout);
    window->showAbout();

    // The measure: connect at 2000000 baud, then Auto Download with the
    // heartbeat running, from the click until Open is back.
    if (!Connect(*window, measurePort, "2000000"))
        std::puts("tour: the second chip did not connect");
    SetText(window->control(id::kCodePath), image);
    PumpFor(*window, 200);
    double longest = 0;
    long beats = 0;
    double seconds = 0;
    {
        Heartbeat heartbeat;
        const auto start = Clock::now();
        Click(window->control(id::kAutoDownload));
        PumpUntil(
            *window, [&] { return Enabled(window->control(id::kOpen)); }, 60000);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        longest = heartbeat.longestMs();
        beats = heartbeat.beats();
    }
    const bool ran =
        Text(window->pageControl(dialog::kStatusPage, id::kStatusEdit)).find("App is running!") !=
        std::string::npos;
    std::printf(
        "win32 Auto Download of 64 KiB at 2000000 baud: %.2f s (%s), %ld heartbeats, GUI thread's "
        "longest busy stretch %.1f ms\n",
        seconds, ran ? "ran" : "FAILED", beats, longest);

    ShootProduction(*window, shotDir, linePort, image);
    for (const Box& box : boxes.boxes()) std::printf("tour: message box: %s\n", box.text.c_str());
    window.reset();
    UnregisterPort(shotPort);
    UnregisterPort(measurePort);
    UnregisterPort(linePort);
    UnregisterPort("COM10");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--first-paint") return FirstPaint();
    if (argc != 6) {
        std::fputs(
            "usage: win32gui_tour --first-paint | SHOT_DIR SHOT_PORT MEASURE_PORT LINE_PORT "
            "IMAGE\n",
            stderr);
        return 2;
    }
    return Tour(argv[1], argv[2], argv[3], argv[4], argv[5]);
}
