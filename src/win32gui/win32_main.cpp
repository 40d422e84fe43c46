// vesk-boottool.exe: the window on Windows over one connection.

#include "win32gui/main_window.h"
// After windows.h, which main_window.h brings.
#include <commctrl.h>

#include "boot/session.h"
#include "link/system_ports.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    using namespace vesk;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    boot::Session session(link::MakeSystemSerialDevice());
    win32gui::MainWindow window(instance, session, [] { return link::SystemPortEntries(); });
    window.create(showCommand);
    return window.run();
}
