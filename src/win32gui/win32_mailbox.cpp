/*
 * Queues closures and wakes the GUI thread with a private message to a message-only window, whose
 * procedure has the queue run them.
 */
#include "win32gui/win32_mailbox.h"

namespace vesk::win32gui {

namespace {

constexpr UINT kDeliver = WM_APP + 1;
constexpr wchar_t kClassName[] = L"VeskGuiMailbox";

}  // namespace

GuiMailbox::GuiMailbox() : threadId_(::GetCurrentThreadId()) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);  // fails harmlessly when a second mailbox registers again
    hwnd_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

GuiMailbox::~GuiMailbox() {
    // The pointer is cleared after the queue, so the window no longer reaches a dying mailbox.
    // Windows lets only the creating thread destroy a window, so the mailbox must die on the
    // thread that made it.
    queue_.clear();
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
}

void GuiMailbox::post(std::function<void()> closure) {
    // The closure is queued before the message is posted, so the delivery it causes can find it.
    if (queue_.push(std::move(closure))) ::PostMessageW(hwnd_, kDeliver, 0, 0);
}

void GuiMailbox::deliver() { queue_.runWaiting(); }

LRESULT CALLBACK GuiMailbox::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kDeliver) {
        auto* self = reinterpret_cast<GuiMailbox*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) self->deliver();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace vesk::win32gui
