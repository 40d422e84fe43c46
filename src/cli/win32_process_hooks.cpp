#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "cli/process_hooks.h"

namespace vesk::cli {

namespace {

std::atomic<bool>* g_stop = nullptr;

// Runs on a thread of its own. Returning TRUE keeps the process alive so the
// run can close its ports; a closing console window ends it anyway.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        g_stop->store(true);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void InstallStopHandler(std::atomic<bool>& stop) {
    g_stop = &stop;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StderrIsTerminal() {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return false;
    // Windows 10 and later draw the escape sequences once asked to.
    return ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace vesk::cli
