#pragma once
// How one device's run shows up: the core's status-log texts and message
// boxes as lines on stderr (prefixed with the port in gang runs), console
// replies on stdout, the link's diagnostics and, with --verbose, every frame in
// hex. Everything is also kept for the JSON object.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "console/console_runner.h"
#include "link/diagnostic_sink.h"
#include "link/serial_device.h"

namespace vesk::cli {

struct ReportSettings {
    std::string prefix;  // "" or "[port] "
    bool quiet = false;
    bool verbose = false;
    bool repliesToStdout = true;
};

class DeviceReport : public console::ConsoleReport, public link::DiagnosticSink {
public:
    DeviceReport(Terminal& terminal, std::ostream& out, std::mutex& outMutex,
                 ReportSettings settings, const std::atomic<bool>& stop);

    // BootReport: status-log lines; message boxes and reasons (printed also
    // with --quiet and kept with the messages); the frame trace (--verbose).
    void say(boot::ReportLevel level, std::string_view text) override;
    // ConsoleReport
    void appendReply(std::string_view line) override;
    void setRxLength(uint32_t count) override { rxLength_ = count; }
    void setRunState(std::string_view text) override;
    void setProgressRange(uint32_t high) override;
    void setProgressPos(uint32_t pos) override;
    bool betweenLines() override { return !stop_; }
    // DiagnosticSink: the link's failure lines, shown with --verbose only.
    void diagnostic(std::string_view line) override;

    // Bytes that came in, in hex: collected into one "< " line that is
    // printed before whatever is shown next.
    void traceIn(std::string_view hex);
    // Prints what is still waiting for its line end.
    void flush();

    void setProgressRow(size_t row) { row_ = row; }

    const std::vector<std::string>& messages() const { return messages_; }
    const std::vector<std::string>& replies() const { return replies_; }
    const std::string& log() const { return log_; }
    uint32_t rxLength() const { return rxLength_; }

private:
    void appendLogText(std::string_view text);
    void emitLocked(const std::string& text);
    void flushRepeatLocked();
    void traceLocked(std::string_view line);
    void flushInLocked();

    Terminal& terminal_;
    std::ostream& out_;
    std::mutex& outMutex_;
    const ReportSettings settings_;
    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::string pending_;
    std::string log_;
    std::vector<std::string> messages_;
    std::vector<std::string> replies_;
    std::string history_[2];  // the last two trace lines
    std::string in_;
    int repeats_ = 0;
    uint32_t rxLength_ = 0;
    size_t row_ = SIZE_MAX;
};

// A SerialDevice that passes everything to another one and traces the bytes
// that go out and come in, for --verbose.
class TracingDevice : public link::SerialDevice {
public:
    TracingDevice(std::unique_ptr<link::SerialDevice> inner, DeviceReport& report)
        : inner_(std::move(inner)), report_(report) {}
    int open(const std::string& path, uint32_t baud) override;
    void close() override { inner_->close(); }
    link::SerialCapabilities capabilities() const override { return inner_->capabilities(); }
    int setBaud(uint32_t baud) override { return inner_->setBaud(baud); }
    int setDtr(bool asserted) override;
    int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override {
        return inner_->setLineFormat(dataBits, parity, stopBits);
    }
    int purge(bool input, bool output) override { return inner_->purge(input, output); }
    link::WaitResult waitReadable(link::Clock::time_point deadline) override {
        return inner_->waitReadable(deadline);
    }
    link::WaitResult waitWritable(link::Clock::time_point deadline) override {
        return inner_->waitWritable(deadline);
    }
    ssize_t readSome(uint8_t* buffer, size_t count) override;
    ssize_t writeSome(const uint8_t* bytes, size_t count) override;
    void interrupt() override { inner_->interrupt(); }
    int lastError() const override { return inner_->lastError(); }
    unsigned long lastSystemError() const override { return inner_->lastSystemError(); }
    int settingsError() const override { return inner_->settingsError(); }

private:
    std::unique_ptr<link::SerialDevice> inner_;
    DeviceReport& report_;
};

}  // namespace vesk::cli
