/*
 * Keeps one rendered text per progress row and repaints the rows below the printed lines. Callers
 * change a row under the single mutex, then redrawLocked erases the drawn_ lines of the last paint
 * and writes the rows again; both Locked methods rely on the caller holding that mutex. Off a
 * terminal nothing is repainted, and progress writes its own plain lines.
 */
#include "cli/terminal.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

std::string Bytes(double value) {
    if (value >= 1024.0 * 1024.0) return fmt::format("{:.1f} MiB", value / (1024.0 * 1024.0));
    if (value >= 1024.0) return fmt::format("{:.1f} KiB", value / 1024.0);
    return fmt::format("{:.0f} B", value);
}

// Rounds to the nearest second, and minutes do not roll over into hours: 59.6 gives "1:00", 3725
// gives "62:05".
std::string Duration(double seconds) {
    const auto s = static_cast<long>(seconds + 0.5);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

Terminal::Terminal(std::ostream& err, bool isTty, bool showProgress)
    : err_(err), tty_(isTty), showProgress_(showProgress) {}

std::string Terminal::RenderBar(std::string_view label, std::string_view stage, uint64_t done,
                                uint64_t total, double seconds) {
    // Work of zero bytes counts as complete, which also avoids dividing by zero. With 1024 of 4096
    // bytes done in 2 s the bar has 6 of 24 marks, the rate is 512 B/s and 0:06 is left.
    const double fraction = total == 0 ? 1.0 : std::min(1.0, double(done) / double(total));
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    const std::string left =
        rate > 0 && done < total ? Duration(double(total - done) / rate) : "-:--";
    return fmt::format("{} {} [{}] {:3.0f}%  {}/{} bytes  {}/s  left {}", label, stage, bar,
                       fraction * 100.0, done, total, Bytes(rate), left);
}

void Terminal::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    // The rows must go first, or the text would land below them; the forced redraw then puts them
    // back.
    eraseLocked();
    err_ << text << '\n';
    redrawLocked(true);
}

size_t Terminal::addRow(std::string label) {
    std::lock_guard lock(mutex_);
    rows_.push_back(Row{std::move(label), {}, {}, 0, 0, -1, Clock::now()});
    // Rows are not removed, so the index stays valid for the Terminal's life.
    return rows_.size() - 1;
}

void Terminal::startWork(size_t row, std::string stage, uint64_t total) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    r.stage = std::move(stage);
    r.total = total;
    r.done = 0;
    r.lastTenth = -1;
    r.started = Clock::now();
    r.text = RenderBar(r.label, r.stage, 0, total, 0);
    redrawLocked(true);
}

void Terminal::progress(size_t row, uint64_t done) {
    if (!showProgress_) return;
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    r.done = std::min(done, r.total);
    const double seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
    r.text = RenderBar(r.label, r.stage, r.done, r.total, seconds);
    if (tty_) {
        // The last step is forced, so the throttle cannot leave a full bar undrawn.
        redrawLocked(r.done == r.total);
        return;
    }
    // Rounded down: 299 of 1000 is tenth 2 and prints 20%, once. Starting from -1 lets 0% print
    // too.
    const int tenth = r.total == 0 ? 10 : static_cast<int>(r.done * 10 / r.total);
    if (tenth == r.lastTenth) return;
    r.lastTenth = tenth;
    err_ << fmt::format("{} {} {:3}%  {}/{} bytes", r.label, r.stage, tenth * 10, r.done, r.total)
         << '\n';
}

void Terminal::finishRow(size_t row, std::string text) {
    std::lock_guard lock(mutex_);
    rows_.at(row).text = std::move(text);
    rows_.at(row).total = 0;
    redrawLocked(true);
}

void Terminal::eraseLocked() {
    if (!tty_ || drawn_ == 0) return;
    // Moves up over the drawn rows and clears to the end of the screen.
    err_ << fmt::format("\x1b[{}A\r\x1b[J", drawn_);
    drawn_ = 0;
}

void Terminal::redrawLocked(bool force) {
    if (!tty_ || !showProgress_) {
        err_.flush();
        return;
    }
    const auto now = Clock::now();
    if (!force && now - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = now;
    eraseLocked();
    for (const Row& r : rows_) {
        if (r.text.empty()) continue;
        err_ << r.text << "\x1b[K\n";
        ++drawn_;
    }
    err_.flush();
}

}  // namespace vesk::cli
