// vesk-boottool.exe: the window on Windows over one connection.

#include "win32gui/main_window.h"
// After windows.h, which main_window.h brings.
#include <commctrl.h>

#include "app/app_messages.h"
#include "boot/session.h"
#include "link/system_ports.h"
#include "win32gui/wide_text.h"
#include "win32gui/window_arguments.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    using namespace vesk;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    // A window program has no console to print its usage on.
    const win32gui::WindowArguments args = win32gui::ParseWindowArguments(::GetCommandLineW());
    if (!args.usable) {
        ::MessageBoxW(nullptr, win32gui::Widen(app::msg::kUsage).c_str(),
                      win32gui::Widen(app::msg::kProgramName).c_str(), MB_OK | MB_ICONERROR);
        return 2;
    }

    boot::Session session(link::MakeSystemSerialDevice(), link::DroppedDiagnostics());
    win32gui::MainWindow window(instance, session, [] { return link::SystemPortEntries(); });
    window.create(showCommand);
    if (!window.hwnd()) return 1;  // nothing to show: no message loop to wait in
    // A line PC opens the Production Area with its job.
    if (!args.job.empty()) window.openProductionJob(args.job);
    return window.run();
}
