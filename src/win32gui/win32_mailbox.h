#pragma once
// Hands closures from any thread to the GUI thread, in the order they were
// posted, through a hidden message-only window. Every loop that dispatches
// the GUI thread's messages delivers them: the main loop, Auto Download's
// wait, a message box's or a file dialog's own loop.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>

#include "app/closure_queue.h"

namespace vesk::win32gui {

class GuiMailbox {
public:
    // Delivers on the thread that makes it. Closures still waiting when it
    // dies are dropped unrun.
    GuiMailbox();
    ~GuiMailbox();
    GuiMailbox(const GuiMailbox&) = delete;
    GuiMailbox& operator=(const GuiMailbox&) = delete;

    // Any thread.
    void post(std::function<void()> closure);
    bool onGuiThread() const { return ::GetCurrentThreadId() == threadId_; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void deliver();

    DWORD threadId_;
    HWND hwnd_ = nullptr;
    app::ClosureQueue queue_;
};

}  // namespace vesk::win32gui
