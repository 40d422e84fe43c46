#include "win32gui/gui_mailbox.h"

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
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
}

void GuiMailbox::post(std::function<void()> closure) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(closure));
        wake = !wakePosted_;
        wakePosted_ = true;
    }
    if (wake) ::PostMessageW(hwnd_, kDeliver, 0, 0);
}

void GuiMailbox::deliver() {
    size_t waiting;
    {
        // Posts from now on wake again: a closure below may open a nested
        // loop (a message box), and later closures must run inside it.
        std::lock_guard lock(mutex_);
        wakePosted_ = false;
        waiting = queue_.size();
    }
    // Only what was there on waking, so a busy poster cannot starve the
    // window's own messages; one at a time, so a nested delivery keeps the
    // order.
    for (; waiting > 0; --waiting) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next();
    }
}

LRESULT CALLBACK GuiMailbox::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kDeliver) {
        auto* self = reinterpret_cast<GuiMailbox*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) self->deliver();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace vesk::win32gui
