#pragma once
// Everything vesk-flash writes to stderr goes through one Terminal, so lines of
// several devices never interleave. On a terminal the progress rows (one per
// device) stay at the bottom and are redrawn in place; elsewhere progress is
// plain lines at every tenth of the work.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

class Terminal {
public:
    using Clock = std::chrono::steady_clock;

    Terminal(std::ostream& err, bool isTty, bool showProgress);

    // One whole line (no line end in `text`), printed above the progress rows.
    void line(std::string_view text);

    // A progress row for one device; returns its index.
    size_t addRow(std::string label);
    // Starts timing a new piece of work on the row (rate and time left).
    void startWork(size_t row, std::string stage, uint64_t total);
    void progress(size_t row, uint64_t done);
    // The row's work ended: the row shows `text` from now on.
    void finishRow(size_t row, std::string text);

    // Rows as a terminal shows them, for tests: "label [####....]  42% ...".
    static std::string RenderBar(std::string_view label, std::string_view stage, uint64_t done,
                                 uint64_t total, double seconds);

private:
    struct Row {
        std::string label;
        std::string stage;
        std::string text;  // what the row shows
        uint64_t total = 0;
        uint64_t done = 0;
        int lastTenth = -1;
        Clock::time_point started;
    };
    void redrawLocked(bool force);
    void eraseLocked();

    std::mutex mutex_;
    std::ostream& err_;
    const bool tty_;
    const bool showProgress_;
    std::vector<Row> rows_;
    size_t drawn_ = 0;
    Clock::time_point lastDraw_{};
};

}  // namespace vesk::cli
