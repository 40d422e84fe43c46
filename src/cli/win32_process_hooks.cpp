#include "link/windows_api.h"
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <memory>

#include "cli/process_hooks.h"
#include "cli/win32_output.h"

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

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
    // argv holds the ANSI code page's rendering, which loses what it cannot
    // spell; the wide command line has everything.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        if (bytes > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    if (wide != nullptr) ::LocalFree(wide);
    return args;
}

bool StderrIsTerminal() {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return false;
    // Windows 10 and later draw the escape sequences once asked to.
    return ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::ostream& ResultStream() {
    static const std::unique_ptr<std::ostream> out =
        MakeOutputStream(::GetStdHandle(STD_OUTPUT_HANDLE));
    return *out;
}

std::ostream& TextStream() {
    static const std::unique_ptr<std::ostream> err = [] {
        auto stream = MakeOutputStream(::GetStdHandle(STD_ERROR_HANDLE));
        // As stderr: each text out at once, progress rows included.
        stream->setf(std::ios::unitbuf);
        return stream;
    }();
    return *err;
}

}  // namespace vesk::cli
