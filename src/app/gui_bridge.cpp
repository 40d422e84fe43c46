/*
 * Gathers log text in two pending strings under logMutex_ and moves it to the status box in
 * flushLog, run directly on the GUI thread or through one posted closure. The closing flag has its
 * own mutex, gate_, shared with the waits in call().
 */
#include "app/gui_bridge.h"

namespace vesk::app {

GuiBridge::GuiBridge(Post post, std::function<bool()> onGuiThread, LogView log)
    : post_(std::move(post)), onGuiThread_(std::move(onGuiThread)), log_(std::move(log)) {}

bool GuiBridge::close() {
    {
        std::lock_guard lock(gate_);
        if (closing_) return false;
        closing_ = true;
    }
    gateOpen_.notify_all();
    return true;
}

bool GuiBridge::closing() const {
    std::lock_guard lock(gate_);
    return closing_;
}

void GuiBridge::appendLog(std::string_view tail) {
    const bool onGui = onGuiThread();
    bool post = false;
    {
        std::lock_guard lock(logMutex_);
        pendingTail_.append(tail);
        showPending_ = true;
        // Set under the text's lock, so workers appending "a", "b" and "c" before the flush cost
        // one post and one append of "abc".
        if (!flushPosted_ && !onGui) post = flushPosted_ = true;
    }
    postFlushLog(onGui, post);
}

void GuiBridge::replaceLog(std::string_view text) {
    const bool onGui = onGuiThread();
    bool post = false;
    {
        std::lock_guard lock(logMutex_);
        pendingReplace_.assign(text);
        replacePending_ = true;
        pendingTail_.clear();
        showPending_ = false;
        if (!flushPosted_ && !onGui) post = flushPosted_ = true;
    }
    postFlushLog(onGui, post);
}

// One flush in flight at a time: the appends a worker makes before it runs
// cost one GUI-thread turn together.
void GuiBridge::postFlushLog(bool onGui, bool post) {
    // logMutex_ must be free by now, since flushLog locks it again.
    if (onGui) {
        flushLog();
    } else if (post) {
        post_([this] { flushLog(); });
    }
}

void GuiBridge::flushLog() {
    std::string replace, tail;
    bool doReplace, doShow;
    {
        std::lock_guard lock(logMutex_);
        doReplace = replacePending_;
        doShow = showPending_;
        replace.swap(pendingReplace_);
        tail.swap(pendingTail_);
        // Cleared together with the swap: text arriving after it posts a flush of its own.
        replacePending_ = showPending_ = flushPosted_ = false;
    }
    if (doReplace && log_.replace) log_.replace(replace);
    if (doShow && log_.append) log_.append(tail);
}

}  // namespace vesk::app
