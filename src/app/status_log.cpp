#include "app/status_log.h"

#include "app/window_port.h"

namespace vesk::app {

void StatusLog::Append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
}

void StatusLog::AppendAtLineStart(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!text_.empty() && text_.back() != '\n') text_.append("\r\n");
    text_.append(text);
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
    shown_ = text_.size();
    window_.replaceLogText(text_);
}

std::string StatusLog::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace vesk::app
