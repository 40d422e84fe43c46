#include "app/status_log.h"

#include "app/window_port.h"

namespace vesk::app {

namespace {
bool AtLineStart(const std::string& text) { return text.empty() || text.back() == '\n'; }
}  // namespace

void StatusLog::Append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
    ReleaseWaiting();
}

void StatusLog::AppendAtLineStart(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!AtLineStart(text_)) text_.append("\r\n");
    text_.append(text);
    ReleaseWaiting();
}

void StatusLog::AppendLines(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (AtLineStart(text_)) {
        text_.append(text);
    } else {
        waiting_.append(text);
    }
}

void StatusLog::ReleaseWaiting() {
    if (waiting_.empty() || !AtLineStart(text_)) return;
    text_.append(waiting_);
    waiting_.clear();
}

// The window is told while the lock is held so that tails reach it in the
// order they were cut. WindowPort implementations must therefore not wait for
// another thread inside appendLogText/replaceLogText.
void StatusLog::Show() {
    std::lock_guard lock(mutex_);
    if (shown_ > text_.size()) shown_ = 0;
    std::string_view tail = std::string_view(text_).substr(shown_);
    shown_ = text_.size();
    window_.appendLogText(tail);
}

void StatusLog::Replace(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.assign(text);
    ReleaseWaiting();
    shown_ = text_.size();
    window_.replaceLogText(text_);
}

std::string StatusLog::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace vesk::app
