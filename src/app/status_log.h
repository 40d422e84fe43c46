#pragma once
// The growing status text of the window. Append, Show and Replace exclude one
// another (one mutex) and may be called from any thread. Show hands the window
// only what was appended since the last Show or Replace, so its cost follows
// the new text, not the length of the log.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::app {

class WindowPort;

class StatusLog {
public:
    explicit StatusLog(WindowPort& window) : window_(window) {}

    // Adds `text` unchanged; the display is untouched.
    void Append(std::string_view text);
    // Adds `text` at the start of a line: after a line end of its own when
    // the log ends in the middle of one.
    void AppendAtLineStart(std::string_view text);
    // Adds `text`, whole lines, without splitting a line: while the log
    // ends in the middle of one (a step waiting for its result word), it
    // waits for that line's end.
    void AppendLines(std::string_view text);
    // The display catches up with the text and scrolls to its last line.
    void Show();
    // The whole text becomes `text` and is displayed without scrolling.
    void Replace(std::string_view text);

    // A consistent copy of the whole text.
    std::string text() const;

private:
    // Lock held: waiting lines follow once the text is at a line start.
    void ReleaseWaiting();

    WindowPort& window_;
    mutable std::mutex mutex_;
    std::string text_;
    std::string waiting_;  // AppendLines text held for the current line's end
    // Bytes of text_ the window already holds.
    std::size_t shown_ = 0;
};

}  // namespace vesk::app
