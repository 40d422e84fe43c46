#pragma once
// What the Production Area does to the rest of the window, in both views:
// the room it takes while in front, and how the main page looks while its
// line runs.

#include <string_view>

#include "app/app_messages.h"

namespace vesk::app {

// The window's size while the Production Area is in front,
// as far as the screen's free area allows: sixteen tiles readable across a
// room do not fit in the dialog's own tab.
inline constexpr int kProductionWindowWidth = 1200;
inline constexpr int kProductionWindowHeight = 880;

// The main page while the line runs: its operations are off (the model's
// enabled states), a red note at the bottom edge takes the caption's place
// and each locked operation's tip says why.
struct MainPageLock {
    bool noteShown = false;
    bool bottomLabelShown = true;
    // Over each of kLockedWhileProductionRuns; empty: no tip.
    std::string_view toolTip;
};

constexpr MainPageLock MainPageLockFor(bool running) {
    if (!running) return {};
    return {
        .noteShown = true, .bottomLabelShown = false, .toolTip = msg::kOperationsOffWhileLineRuns};
}

}  // namespace vesk::app
