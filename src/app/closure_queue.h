#pragma once
// The queue behind a view's GUI-thread mailbox: closures from any thread, run
// on the GUI thread in the order they were posted, with at most one wake-up
// in flight. The view supplies only the wake-up (a queued call, a posted
// window message).

#include <deque>
#include <functional>
#include <mutex>

namespace vesk::app {

class ClosureQueue {
public:
    // Any thread. True when the caller must wake the GUI thread; otherwise a
    // wake-up is already on its way and will run this closure too.
    [[nodiscard]] bool push(std::function<void()> closure);

    // GUI thread, once per wake-up.
    void runWaiting();

    // Drops what still waits, unrun.
    void clear();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wakePosted_ = false;
};

}  // namespace vesk::app
