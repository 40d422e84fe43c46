#pragma once
// The "Debug Area" page without Qt: its bound values and handlers. A typed
// frame and a command script go from the page's worker so the window stays
// live while the chip takes its time; a script stops between lines when the
// window closes or the connection is closed.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/window_port.h"
#include "boot/boot_report.h"
#include "boot/session.h"
#include "console/console_runner.h"

namespace vesk::app {

class ConsolePageModel : public console::ConsoleReport {
public:
    // `log` carries the status log and message boxes (the main window);
    // `portLost` runs on the worker, holding the connection, after a send
    // or a script (it ends a connection whose port a failure closed).
    ConsolePageModel(WindowPort& window, boot::Session& session, boot::BootReport& log,
                     std::function<void()> portLost = {});
    ~ConsolePageModel() override;  // stops and joins a running script

    // The page's value exchange. The reply text and the Rx length belong to
    // the model (the user cannot edit them), so reading the controls never
    // takes them back from the window.
    void ReadControls();
    void WriteControls();

    // Handlers, one per control notification.
    void OnSendCommand();
    void OnTxTextChanged();
    void OnClearData();
    void OnTextModeClicked();
    // The browse button of the script file box (1091).
    void OnBrowseScript();

    // A copy of the page's values as the model holds them.
    ConsoleValues values() const;
    // A typed frame or a script is on its way.
    bool scriptRunning() const { return running_; }
    // Stops a running script: the port closes under an exchange in progress,
    // and the worker is joined.
    void stop();

    // ConsoleReport, called by the runner; a script's worker reaches these
    // through its own report, which knows when the run was stopped.
    void say(boot::ReportLevel level, std::string_view text) override;
    void appendReply(std::string_view line) override;
    void setRxLength(uint32_t count) override;
    void setRunState(std::string_view text) override;
    void setProgressRange(uint32_t high) override;
    void setProgressPos(uint32_t pos) override;

private:
    // A typed frame or a script, on the page's worker: one at a time.
    void StartWorker(std::function<void(console::ConsoleReport&)> body);
    void RefuseBusy();
    // The reply edit and the Rx length label catch up with the values.
    void PushReply();

    WindowPort& window_;
    boot::Session& session_;
    boot::BootReport& log_;
    std::function<void()> portLost_;

    mutable std::mutex valuesMutex_;  // the GUI thread and the script worker
    ConsoleValues values_;

    std::atomic<bool> running_{false};
    std::jthread worker_;
};

}  // namespace vesk::app
