#pragma once
// The one channel through which the core tells its user anything: status-log
// text, the log's catching up on the display, modal message boxes, the
// reasons that follow a failure and the frame trace, each with its level.
// The window model, the command line and the station implement say(); the
// protocol never prints.

#include <string>
#include <string_view>

#include "image/image_report.h"

namespace vesk::boot {

enum class ReportLevel {
    Log,     // StatusLog::Append: text with its own "\r\n" line ends
    Show,    // StatusLog::Show: the display catches up (no text)
    Box,     // a modal message box, waited for
    Reason,  // why the step just reported failed, one line without line end
    Trace,   // a frame or a line event, for a verbose trace
};

class BootReport : public image::ImageReport {
public:
    // Every text of every level comes through here.
    virtual void say(ReportLevel level, std::string_view text) = 0;

    void appendLog(std::string_view text) { say(ReportLevel::Log, text); }
    void showLog() { say(ReportLevel::Show, {}); }
    void messageBox(std::string_view text) final { say(ReportLevel::Box, text); }
    // The block the chip refused with its address and status, the command
    // that got no reply and how long it was waited for, why the port would
    // not open. It follows the step's own texts (message box or log words).
    void reason(std::string_view line) { say(ReportLevel::Reason, line); }
    void trace(std::string_view line) { say(ReportLevel::Trace, line); }

    // A reason as a status-log line of its own.
    static std::string ReasonLine(std::string_view line) {
        return std::string(kReasonIndent) + std::string(line) + "\r\n";
    }
    static constexpr std::string_view kReasonIndent = "    ";
};

}  // namespace vesk::boot
