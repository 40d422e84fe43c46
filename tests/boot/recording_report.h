#pragma once
// A BootReport that keeps what the protocol reported, for assertions, and a
// diagnostic sink that drops the link's lines.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "boot/boot_report.h"
#include "link/diagnostic_sink.h"
#include "tests/quiet_sink.h"

namespace vesk::boot::testing {

using test_support::QuietSink;

class RecordingReport : public BootReport {
public:
    // Reasons are kept apart from the log, so log assertions stay those of
    // the texts.
    void say(ReportLevel level, std::string_view text) override {
        std::lock_guard lock(mutex_);
        switch (level) {
            case ReportLevel::Log:
                log_ += text;
                break;
            case ReportLevel::Show:
                ++shows_;
                break;
            case ReportLevel::Box:
                boxes_.emplace_back(text);
                break;
            case ReportLevel::Reason:
                reasons_.emplace_back(text);
                break;
            case ReportLevel::Trace:
                break;
        }
    }

    std::string log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<std::string> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    int shows() const {
        std::lock_guard lock(mutex_);
        return shows_;
    }

private:
    mutable std::mutex mutex_;
    std::string log_;
    std::vector<std::string> boxes_;
    std::vector<std::string> reasons_;
    int shows_ = 0;
};

}  // namespace vesk::boot::testing
