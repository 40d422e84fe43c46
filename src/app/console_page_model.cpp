#include "app/console_page_model.h"

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "console/console_messages.h"
#include "console/typed_frame.h"

namespace vesk::app {
namespace {

// What a script's worker reports: the page's values and the window, silent
// after the user ended the run (window closing, or Close pressed while it
// ran): the port closed under it then, and that is no link fault to box.
class ScriptReport : public console::ConsoleReport {
public:
    ScriptReport(ConsolePageModel& page, const boot::Session& session, std::stop_token stop)
        : page_(page), silent_(page, session, std::move(stop)) {}

    void say(boot::ReportLevel level, std::string_view text) override { silent_.say(level, text); }
    void appendReply(std::string_view line) override { page_.appendReply(line); }
    void setRxLength(uint32_t count) override { page_.setRxLength(count); }
    void setRunState(std::string_view text) override { page_.setRunState(text); }
    void setProgressRange(uint32_t high) override { page_.setProgressRange(high); }
    void setProgressPos(uint32_t pos) override { page_.setProgressPos(pos); }
    bool betweenLines() override { return !silent_.ended(); }

private:
    ConsolePageModel& page_;
    boot::SilentAfterClose silent_;
};

}  // namespace

ConsolePageModel::ConsolePageModel(WindowPort& window, boot::Session& session,
                                   boot::BootReport& log, std::function<void()> portLost)
    // The labels show "0" from the window's initialisation; the values agree,
    // so a write-back never blanks them.
    : window_(window),
      session_(session),
      log_(log),
      portLost_(std::move(portLost)),
      values_{.txText = {},
              .rxText = {},
              .textMode = false,
              .txLengthText = "0",
              .rxLengthText = "0",
              .scriptPath = {}} {}

ConsolePageModel::~ConsolePageModel() { stop(); }

void ConsolePageModel::ReadControls() {
    ConsoleValues read = window_.readConsoleControls();
    std::lock_guard lock(valuesMutex_);
    read.rxText = std::move(values_.rxText);
    read.rxLengthText = std::move(values_.rxLengthText);
    values_ = std::move(read);
}

void ConsolePageModel::WriteControls() { window_.writeConsoleControls(values()); }

ConsoleValues ConsolePageModel::values() const {
    std::lock_guard lock(valuesMutex_);
    return values_;
}

void ConsolePageModel::PushReply() {
    std::string rx, length;
    {
        std::lock_guard lock(valuesMutex_);
        rx = values_.rxText;
        length = values_.rxLengthText;
    }
    window_.writeConsoleReply(rx, length);
}

void ConsolePageModel::RefuseBusy() { boot::ReportBusy(*this); }

void ConsolePageModel::OnSendCommand() {
    // Refused before anything changes, so the replies of a running script
    // stay. The script's worker may not yet hold the busy flag: one run at a
    // time is the page's own flag.
    if (running_ || session_.connection.held()) return RefuseBusy();
    ReadControls();
    {
        std::lock_guard lock(valuesMutex_);
        values_.rxText.clear();
    }
    WriteControls();

    const ConsoleValues now = values();
    if (!now.textMode) {
        // The reply may take the read time-out (5 s for a verify frame): the
        // frame goes from the page's worker, and the reply reaches the page
        // from there.
        const std::string text = now.txText;
        return StartWorker([this, text](console::ConsoleReport& report) {
            console::SendTypedFrame(session_, text, report);
        });
    }
    if (now.scriptPath.empty()) return messageBox(console::msg::kSelectCmdText);
    const std::string path = now.scriptPath;
    StartWorker([this, path](console::ConsoleReport& report) {
        console::RunScript(session_, path, report);
    });
}

void ConsolePageModel::StartWorker(std::function<void(console::ConsoleReport&)> body) {
    // A worker that has finished is at its very end.
    if (worker_.joinable()) worker_.join();
    running_ = true;
    worker_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
        ScriptReport report(*this, session_, stop);
        body(report);
        if (portLost_ && !stop.stop_requested()) {
            boot::BusyScope held(session_);
            if (held) portLost_();
        }
        running_ = false;
        window_.wake();
    });
}

void ConsolePageModel::OnTxTextChanged() {
    ReadControls();
    {
        std::lock_guard lock(valuesMutex_);
        values_.txLengthText = std::to_string(console::TxLength(values_.txText));
    }
    WriteControls();
}

// Only the reply edit changes: the other values are not read first, and
// writing them back would undo a script path typed since the last read.
void ConsolePageModel::OnClearData() {
    {
        std::lock_guard lock(valuesMutex_);
        values_.rxText.clear();
    }
    PushReply();
}

void ConsolePageModel::OnTextModeClicked() {
    ReadControls();
    // The script box and its browse button are one control to the user.
    for (int control : {id::kScriptFile, id::kScriptBrowse})
        window_.enablePageControl(dialog::kConsolePage, control, values().textMode);
    WriteControls();
}

void ConsolePageModel::OnBrowseScript() {
    const std::string path = window_.chooseOpenFile("", msg::kScriptFileFilter);
    if (path.empty()) return;
    ReadControls();
    {
        std::lock_guard lock(valuesMutex_);
        values_.scriptPath = path;
    }
    WriteControls();
}

void ConsolePageModel::stop() {
    if (!worker_.joinable()) return;
    worker_.request_stop();
    // Wakes an exchange in progress; the run then ends before its next line.
    if (running_) session_.link.ClosePort();
    worker_.join();
}

void ConsolePageModel::say(boot::ReportLevel level, std::string_view text) {
    log_.say(level, text);
}

void ConsolePageModel::appendReply(std::string_view line) {
    {
        std::lock_guard lock(valuesMutex_);
        values_.rxText.append(line);
    }
    PushReply();
}

void ConsolePageModel::setRxLength(uint32_t count) {
    {
        std::lock_guard lock(valuesMutex_);
        values_.rxLengthText = std::to_string(count);
    }
    PushReply();
}

void ConsolePageModel::setRunState(std::string_view text) {
    window_.setControlText(id::kRunState, text);
}

void ConsolePageModel::setProgressRange(uint32_t high) { window_.setProgressRange(0, high); }

void ConsolePageModel::setProgressPos(uint32_t pos) { window_.setProgressPos(pos); }

}  // namespace vesk::app
