#pragma once
// What the boot protocol needs from whoever shows its results: the status log
// (append, then show) and modal message boxes. The window model and the
// command line implement it; the protocol never prints.

#include <string>
#include <string_view>

#include "image/image_report.h"

namespace vesk::boot {

class BootReport : public image::ImageReport {
public:
    // StatusLog::Append: adds text, display untouched.
    virtual void appendLog(std::string_view text) = 0;
    // StatusLog::Show: the display catches up and scrolls to the last line.
    virtual void showLog() = 0;
    // Why the step just reported failed, one line without line end: the
    // block the chip refused with its address and status, the command that
    // got no reply and how long it was waited for, why the port would not
    // open. It follows the step's own texts (message box or log words). The
    // window puts it on the status log; the command line prints it and keeps
    // it with the messages.
    virtual void reason(std::string_view line) {
        appendLog(std::string(kReasonIndent) + std::string(line) + "\r\n");
        showLog();
    }

    static constexpr std::string_view kReasonIndent = "    ";
};

}  // namespace vesk::boot
