#include "gui/gui_mailbox.h"

#include <QMetaObject>

namespace vesk::gui {

void GuiMailbox::post(std::function<void()> closure) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(closure));
        wake = !wakePosted_;
        wakePosted_ = true;
    }
    // By name: the call event is then made and freed inside Qt, and nothing
    // of ours rides on it.
    if (wake) QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void GuiMailbox::deliver() {
    size_t waiting;
    {
        // Posts from now on wake again: a closure below may open a nested
        // event loop (a message box), and later closures must run inside it.
        std::lock_guard lock(mutex_);
        wakePosted_ = false;
        waiting = queue_.size();
    }
    // Only what was there on waking, so a busy poster cannot starve the
    // event loop; one at a time, so a nested delivery keeps the order.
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

}  // namespace vesk::gui
