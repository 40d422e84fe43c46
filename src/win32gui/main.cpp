// vesk-boottool.exe: the window on Windows over one connection.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <commctrl.h>
#include <windows.h>

#include "boot/session.h"
#include "link/system_ports.h"
#include "win32gui/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    using namespace vesk;
    // The control classes must be registered before create() builds the dialog that uses them.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    // The window's model takes the session by reference, so it is declared first and destroyed
    // last.
    boot::Session session(link::MakeSystemSerialDevice());
    win32gui::MainWindow window(instance, session, [] { return link::SystemPortEntries(); });
    window.create(showCommand);
    return window.run();
}
