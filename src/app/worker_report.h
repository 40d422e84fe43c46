#pragma once
// What a worker of the main window reports through: the window's log and
// boxes, except the link-failure box and its reason after the user pressed
// Close (or closed the window) while it waited for the chip; the port closed
// under it then, and the log's result word says enough.

#include <stop_token>
#include <string_view>
#include <utility>

#include "boot/boot_report.h"
#include "boot/session.h"

namespace vesk::app {

class WorkerReport : public boot::BootReport {
public:
    WorkerReport(boot::BootReport& window, const boot::Session& session, std::stop_token stop)
        : window_(window), session_(session), stop_(std::move(stop)) {}
    void appendLog(std::string_view text) override { window_.appendLog(text); }
    void showLog() override { window_.showLog(); }
    void messageBox(std::string_view text) override {
        if (!ended()) window_.messageBox(text);
    }
    void reason(std::string_view line) override {
        if (!ended()) window_.reason(line);
    }
    // Close, or the window's end, came while the worker ran.
    bool ended() const { return session_.connection.closed() || stop_.stop_requested(); }

private:
    boot::BootReport& window_;
    const boot::Session& session_;
    std::stop_token stop_;
};

}  // namespace vesk::app
