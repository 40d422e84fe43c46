/*
 * Sorts one device's output: log lines, messages and trace go to the terminal, console replies to
 * the shared output stream, and log, messages and replies are also kept for the caller. Three
 * things may wait before they are printed: an unfinished log line, received bytes in hex, and a
 * count of repeated trace lines. A log line or message first brings out the last two, and flush()
 * empties all three at the end of a run. mutex_ guards this state, and the methods named Locked
 * expect the caller to hold it. TracingDevice feeds in the serial traffic.
 */
#include "cli/device_report.h"

#include <fmt/format.h>

namespace vesk::cli {
namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += fmt::format("{}{:02X}", i ? " " : "", bytes[i]);
    return text;
}

std::string WithoutLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

DeviceReport::DeviceReport(Terminal& terminal, std::ostream& out, std::mutex& outMutex,
                           ReportSettings settings, const std::atomic<bool>& stop)
    : terminal_(terminal),
      out_(out),
      outMutex_(outMutex),
      settings_(std::move(settings)),
      stop_(stop) {}

void DeviceReport::emitLocked(const std::string& text) {
    // Received bytes go first, since tracing them may itself raise the repeat count. Clearing the
    // history then stops a later trace line from being counted as a repeat of lines printed before
    // this text.
    flushInLocked();
    flushRepeatLocked();
    history_[0].clear();
    history_[1].clear();
    terminal_.line(settings_.prefix + text);
}

void DeviceReport::say(boot::ReportLevel level, std::string_view text) {
    switch (level) {
        case boot::ReportLevel::Log:
            // Takes mutex_ itself, so the lock must not be held here.
            appendLogText(text);
            break;
        case boot::ReportLevel::Box:
        case boot::ReportLevel::Reason: {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(text);
            emitLocked(std::string(text));
            break;
        }
        case boot::ReportLevel::Trace: {
            // A repeating cycle of one or two lines (the sync probes and
            // their time-outs) is shown once with its count.
            std::lock_guard lock(mutex_);
            traceLocked(text);
            break;
        }
        case boot::ReportLevel::Show:
            break;
    }
}

void DeviceReport::appendLogText(std::string_view text) {
    std::lock_guard lock(mutex_);
    log_ += text;
    pending_ += text;
    // The status log carries its own "\r\n" line ends; a line is printed once
    // it is complete, so "1: Erasing ..." and its "OK!" stay on one line.
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
        // Copied out before the erase below, which shifts the buffer the view points into.
        std::string lineText = WithoutLineEnd(std::string_view(pending_).substr(0, nl));
        pending_.erase(0, nl + 1);
        if (!settings_.quiet) emitLocked(lineText);
    }
}

void DeviceReport::appendReply(std::string_view line) {
    const std::string reply = WithoutLineEnd(line);
    {
        // This lock ends before outMutex_ is taken, so the two are not held together here.
        std::lock_guard lock(mutex_);
        flushInLocked();
        replies_.push_back(reply);
    }
    if (!settings_.repliesToStdout) return;
    std::lock_guard outLock(outMutex_);
    out_ << reply << '\n';
    out_.flush();
}

void DeviceReport::setRunState(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!settings_.quiet) emitLocked(std::string(text));
}

void DeviceReport::setProgressRange(uint32_t high) {
    if (row_ == SIZE_MAX || settings_.quiet) return;
    // Range and position use the same factor of 16, so position 5 of 10 shows as 80 of 160; the
    // cast keeps large values from wrapping at 32 bits.
    terminal_.startWork(row_, "script", uint64_t{high} * 16);
}

void DeviceReport::setProgressPos(uint32_t pos) {
    if (row_ == SIZE_MAX || settings_.quiet) return;
    terminal_.progress(row_, uint64_t{pos} * 16);
}

void DeviceReport::diagnostic(std::string_view line) {
    if (settings_.verbose) trace(WithoutLineEnd(line));
}

void DeviceReport::traceIn(std::string_view hex) {
    std::lock_guard lock(mutex_);
    // Reads of 0A and then FF 01 gather into "< 0A FF 01", one line however the bytes were split.
    in_ += in_.empty() ? "< " : " ";
    in_ += hex;
}

void DeviceReport::traceLocked(std::string_view line) {
    flushInLocked();
    // A line equal to the one two back continues a cycle of one or two lines
    // (a probe and its time-out): counted, not printed.
    const bool repeats = line == history_[0];
    history_[0] = history_[1];
    history_[1] = line;
    // With the lines A B A B A C, the first A and B are printed, three are counted, and C brings
    // out the count before itself. A single line that repeats is printed twice before counting
    // starts.
    if (repeats) {
        ++repeats_;
        return;
    }
    flushRepeatLocked();
    terminal_.line(settings_.prefix + std::string(line));
}

void DeviceReport::flushInLocked() {
    // Bytes that came in belong before whatever is shown next.
    if (in_.empty()) return;
    std::string in;
    // Emptied before the call: traceLocked() comes back here first, and with in_ still filled it
    // would recurse without end.
    in.swap(in_);
    traceLocked(in);
}

void DeviceReport::flushRepeatLocked() {
    if (repeats_ > 0)
        terminal_.line(
            fmt::format("{}  ({} more lines repeating the last two)", settings_.prefix, repeats_));
    repeats_ = 0;
}

void DeviceReport::flush() {
    std::lock_guard lock(mutex_);
    flushInLocked();
    flushRepeatLocked();
    if (!pending_.empty() && !settings_.quiet)
        terminal_.line(settings_.prefix + WithoutLineEnd(pending_));
    pending_.clear();
}

int TracingDevice::open(const std::string& path, uint32_t baud) {
    const int err = inner_->open(path, baud);
    report_.trace(fmt::format("open {} at {} baud: {}", path, baud, err == 0 ? "ok" : "error"));
    return err;
}

int TracingDevice::setDtr(bool asserted) {
    // Traced before the call, so the line appears even when the change fails.
    report_.trace(asserted ? "DTR on" : "DTR off");
    return inner_->setDtr(asserted);
}

ssize_t TracingDevice::readSome(uint8_t* buffer, size_t count) {
    const ssize_t n = inner_->readSome(buffer, count);
    if (n > 0) report_.traceIn(Hex(buffer, static_cast<size_t>(n)));
    return n;
}

ssize_t TracingDevice::writeSome(const uint8_t* bytes, size_t count) {
    const ssize_t n = inner_->writeSome(bytes, count);
    // After a partial write only the n bytes taken are shown; an error or zero leaves no line.
    if (n > 0) report_.trace("> " + Hex(bytes, static_cast<size_t>(n)));
    return n;
}

}  // namespace vesk::cli
