#pragma once
// What the boot protocol needs from whoever shows its results: the status log
// (append, then show) and modal message boxes. The window model and the
// command line implement it; the protocol never prints.

#include <string_view>

#include "image/image_report.h"

namespace vesk::boot {

class BootReport : public image::ImageReport {
public:
    // StatusLog::Append: adds text, display untouched.
    virtual void appendLog(std::string_view text) = 0;
    // StatusLog::Show: the display catches up and scrolls to the last line.
    virtual void showLog() = 0;
};

}  // namespace vesk::boot
