#pragma once
// Helpers of the window-model tests that run workers: a sink for the link's
// diagnostic lines, a bounded wait for a condition, and counting a text.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "link/diagnostic_sink.h"

namespace vesk::app::testing {

class QuietSink : public link::DiagnosticSink {
public:
    void diagnostic(std::string_view) override {}
};

// Polls `done` every millisecond; false when `limit` passed first.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace vesk::app::testing
