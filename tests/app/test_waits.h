#pragma once
// Helpers of the window-model tests that run workers: a sink for the link's
// diagnostic lines, a bounded wait for a condition, and counting a text.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app/main_window_model.h"
#include "fake_window_port.h"
#include "link/diagnostic_sink.h"
#include "tests/quiet_sink.h"

namespace vesk::app::testing {

using test_support::QuietSink;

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

// Picks a list entry by its text, as the user does; an MCU Type pick also
// raises the selection-change handler.
inline void PickEntry(MainWindowModel& model, FakeWindowPort& window, int listId,
                      std::string_view text) {
    const auto& entries = model.listEntries(listId);
    const auto it = std::find(entries.begin(), entries.end(), text);
    ASSERT_NE(it, entries.end()) << text;
    window.userPicks(listId, static_cast<int>(it - entries.begin()));
    if (listId == id::kMcuType) model.OnMcuTypeChanged();
}

}  // namespace vesk::app::testing
