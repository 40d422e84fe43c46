#include "app/closure_queue.h"

namespace vesk::app {

bool ClosureQueue::push(std::function<void()> closure) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(closure));
    const bool wake = !wakePosted_;
    wakePosted_ = true;
    return wake;
}

void ClosureQueue::runWaiting() {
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

void ClosureQueue::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

}  // namespace vesk::app
