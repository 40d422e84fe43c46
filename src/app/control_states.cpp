#include "app/control_states.h"

#include <algorithm>
#include <iterator>

namespace vesk::app {
namespace {

constexpr Enabled on = Enabled::On;
constexpr Enabled off = Enabled::Off;
constexpr Enabled kp = Enabled::Keep;

struct Row {
    WindowState state;
    std::array<Enabled, kCycleControls.size()> controls;
};

// "kp": the state keeps the control as it was. The DTR box is never disabled.
// clang-format off
constexpr Row kRows[] = {
    //                                   MCU  Port Baud DTR  Open Clos Auto Eras Down Veri Run
    {WindowState::Disconnected,         {on,  on,  on,  on,  on,  off, off, off, off, off, off}},
    {WindowState::Connecting,           {off, off, off, kp,  off, on,  off, kp,  kp,  kp,  kp}},
    {WindowState::Connected,            {kp,  kp,  kp,  kp,  kp,  kp,  on,  on,  on,  on,  on}},
    {WindowState::Erased,               {kp,  kp,  kp,  kp,  kp,  kp,  kp,  off, kp,  off, off}},
    {WindowState::Downloading,          {kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  off, kp,  kp}},
    {WindowState::DownloadRefused,      {kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  on,  kp,  kp}},
    {WindowState::Downloaded,           {kp,  kp,  kp,  kp,  kp,  kp,  kp,  on,  on,  on,  on}},
    {WindowState::DownloadFailed,       {kp,  kp,  kp,  kp,  kp,  kp,  kp,  on,  kp,  kp,  kp}},
    {WindowState::Verifying,            {kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  off, kp}},
    {WindowState::VerifyLost,           {kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  off}},
    {WindowState::Verified,             {kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  kp,  on,  kp}},
    {WindowState::ApplicationRunning,   {on,  on,  on,  on,  off, on,  off, off, off, off, off}},
    {WindowState::AutoDownloading,      {kp,  kp,  kp,  kp,  kp,  kp,  off, kp,  kp,  kp,  kp}},
    {WindowState::AutoDownloadRefused,  {kp,  kp,  kp,  kp,  kp,  kp,  on,  kp,  kp,  kp,  kp}},
    {WindowState::AutoDownloadVerified, {kp,  kp,  kp,  kp,  kp,  kp,  on,  kp,  kp,  kp,  kp}},
};
// clang-format on

const Row& RowOf(WindowState state) {
    return *std::find_if(std::begin(kRows), std::end(kRows),
                         [state](const Row& row) { return row.state == state; });
}

}  // namespace

Enabled EnabledIn(WindowState state, int control) {
    const auto column = std::find(kCycleControls.begin(), kCycleControls.end(), control);
    if (column == kCycleControls.end()) return Enabled::Keep;
    return RowOf(state).controls[static_cast<size_t>(column - kCycleControls.begin())];
}

void EnterWindowState(WindowPort& window, WindowState state) {
    const Row& row = RowOf(state);
    for (size_t i = 0; i < kCycleControls.size(); ++i) {
        if (row.controls[i] != Enabled::Keep) {
            window.enableControl(kCycleControls[i], row.controls[i] == Enabled::On);
        }
    }
}

}  // namespace vesk::app
