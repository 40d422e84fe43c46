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
    void appendLog(std::string_view text) override {
        std::lock_guard lock(mutex_);
        log_ += text;
    }
    void showLog() override {
        std::lock_guard lock(mutex_);
        ++shows_;
    }
    void messageBox(std::string_view text) override {
        std::lock_guard lock(mutex_);
        boxes_.emplace_back(text);
    }
    // Kept apart from the log, so log assertions stay those of the texts.
    void reason(std::string_view line) override {
        std::lock_guard lock(mutex_);
        reasons_.emplace_back(line);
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
