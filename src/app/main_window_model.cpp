#include "app/main_window_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/app_messages.h"
#include "boot/boot_messages.h"
#include "boot/chip_table.h"
#include "boot/connection.h"
#include "link/port_entry.h"

namespace vesk::app {

namespace {

// A notice is a short strip on the Debug Area page: the log's indent and
// line end stay in the log.
std::string NoticeText(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::vector<std::string> ToStrings(std::span<const std::string_view> texts) {
    return {texts.begin(), texts.end()};
}

int IndexOf(const std::vector<std::string>& entries, std::string_view text) {
    auto it = std::find(entries.begin(), entries.end(), text);
    return it == entries.end() ? -1 : static_cast<int>(it - entries.begin());
}

const std::vector<std::string> kNoEntries;

}  // namespace

BaudChoice BaudChoiceFor(std::string_view chipType) {
    const boot::ChipRow& row = boot::ChipFor(chipType);
    BaudChoice choice;
    choice.entries = ToStrings(row.baudList);
    choice.selected = std::max(0, IndexOf(choice.entries, boot::kDefaultBaudText));
    choice.eepromEnabled = row.hasEeprom;
    return choice;
}

const std::vector<std::string>& InitialBaudEntries() {
    static const std::vector<std::string> entries = ToStrings(boot::InitialBaudList());
    return entries;
}

int InitialBaudSelection() {
    // The template's list is searched by prefix.
    const auto& entries = InitialBaudEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].starts_with(boot::kDefaultBaudText)) return static_cast<int>(i);
    }
    return -1;
}

const std::vector<std::string>& McuTypeEntries() {
    static const std::vector<std::string> entries = ToStrings(boot::McuTypeList());
    return entries;
}

std::string PortBoxText(std::string_view entry) { return link::PortNameOf(std::string(entry)); }

MainWindowModel::MainWindowModel(WindowPort& window, boot::Session& session, PortLister listPorts)
    : window_(window), session_(session), listPorts_(std::move(listPorts)), log_(window) {}

MainWindowModel::~MainWindowModel() { stopWorkers(); }

void MainWindowModel::ReadControls() { values_ = window_.readControls(); }

void MainWindowModel::WriteControls() { window_.writeControls(values_); }

void MainWindowModel::EnableControl(int id, bool enabled) { window_.enableControl(id, enabled); }

const std::vector<std::string>& MainWindowModel::listEntries(int listId) const {
    switch (listId) {
        case id::kPortNumber:
            return portEntries_;
        case id::kMcuType:
            return mcuEntries_;
        case id::kBaudRate:
            return baudEntries_;
        default:
            return kNoEntries;
    }
}

int MainWindowModel::EnumerateSerialPorts(bool emptyFirst) {
    portNames_ = listPorts_ ? listPorts_() : std::vector<std::string>{};
    if (emptyFirst) portEntries_.clear();
    portEntries_.insert(portEntries_.end(), portNames_.begin(), portNames_.end());
    link::SortListEntries(portEntries_);
    return static_cast<int>(portNames_.size());
}

std::string MainWindowModel::SelectedPortEntry() {
    const int selected = window_.selectedListIndex(id::kPortNumber);
    return selected >= 0 && selected < static_cast<int>(portEntries_.size())
               ? portEntries_[static_cast<size_t>(selected)]
               : std::string();
}

void MainWindowModel::FillPortList(bool sayWhenNone) {
    // A port still present keeps the user's choice across hot-plug: the
    // sorted list moves entries, and Open takes the entry shown.
    const std::string chosen = SelectedPortEntry();
    if (EnumerateSerialPorts(true) == 0) {
        window_.setListEntries(id::kPortNumber, portEntries_, -1);
        if (sayWhenNone) window_.messageBox(msg::kFailedToListPorts);
    } else {
        window_.setListEntries(id::kPortNumber, portEntries_,
                               std::max(0, IndexOf(portEntries_, chosen)));
        portListFilled_ = true;
    }
}

bool MainWindowModel::InitMainWindow() {
    WriteControls();

    // Operations wait for a connection.
    Refresh();
    window_.enablePageControl(dialog::kConsolePage, id::kSendCmd, true);
    window_.enablePageControl(dialog::kConsolePage, id::kClearData, true);
    window_.setControlText(id::kTxLength, "0");
    window_.setControlText(id::kRxLength, "0");

    FillPortList(true);

    mcuEntries_ = McuTypeEntries();
    window_.setListEntries(id::kMcuType, mcuEntries_, 0);
    baudEntries_ = InitialBaudEntries();
    window_.setListEntries(id::kBaudRate, baudEntries_, InitialBaudSelection());

    values_.code = true;
    values_.data = false;
    Change([](WindowSituation& s) {
        s.codeTicked = true;
        s.dataTicked = false;
    });

    log_.Replace(msg::kSelectConfig);
    session_.ctx.chipCount = 0;
    WriteControls();
    return true;
}

void MainWindowModel::OnPortDropDown() {
    if (portListFilled_) return;
    int found = EnumerateSerialPorts(true);
    window_.setListEntries(id::kPortNumber, portEntries_, -1);
    if (found == 0) {
        window_.messageBox(msg::kFailedToListPorts);
    } else {
        portListFilled_ = true;
    }
}

// The controls are read first so that a path typed into an edit box, and
// not yet taken by any handler, survives the write-back below.
void MainWindowModel::OnMcuTypeChanged() {
    ReadControls();
    values_.eeprom = false;

    int selected = window_.selectedListIndex(id::kMcuType);
    std::string chipType = selected >= 0 && selected < static_cast<int>(mcuEntries_.size())
                               ? mcuEntries_[selected]
                               : std::string();
    chipType_ = chipType;

    BaudChoice choice = BaudChoiceFor(chipType);
    baudEntries_ = std::move(choice.entries);
    window_.setListEntries(id::kBaudRate, baudEntries_, choice.selected);
    Change([&choice](WindowSituation& s) { s.eepromOffered = choice.eepromEnabled; });
    WriteControls();
}

void MainWindowModel::OnDeviceChange(DeviceEvent event) {
    const bool disconnected = session_.connection.closed();
    switch (event) {
        case DeviceEvent::Arrival:
            if (disconnected) FillPortList(true);
            return;
        case DeviceEvent::RemoveComplete:
            break;
        case DeviceEvent::Other:
            return;
    }

    if (disconnected) {
        FillPortList(false);
        return;
    }

    // Connected: is the connected port still there?
    const std::string connected = SelectedPortEntry();
    EnumerateSerialPorts(false);
    window_.setListEntries(id::kPortNumber, portEntries_, IndexOf(portEntries_, connected));
    if (std::find(portNames_.begin(), portNames_.end(), connected) != portNames_.end()) {
        portListFilled_ = true;
        return;
    }

    // Removed before an exchange failed (Windows tells of a removal at
    // once): no failure has said why the connection ends, so this does.
    if (session_.link.isOpen()) {
        window_.messageBox(msg::kUartLost);
        reason(fmt::format(msg::kPortRemoved, link::PortNameOf(connected)));
    }
    boot::Disconnect(session_);
    EnumerateSerialPorts(true);
    window_.setListEntries(id::kPortNumber, portEntries_, -1);
    portListFilled_ = true;
    Refresh();
    values_.dtr = false;
    // Below what came before rather than over it: a failure's reason line
    // just written is what the user needs to read.
    log_.AppendAtLineStart(std::string(msg::kDisconnecting) + "\r\n");
    log_.Show();
    session_.progressPosition = 0;
    window_.setProgressPos(0);
}

void MainWindowModel::OnClearWindow() { log_.Replace(""); }

void MainWindowModel::stopWorkers() {
    windowEnding_ = true;
    console_.stop();  // console page: a running script, first
    // Workers learn that the window goes before the port closes under them,
    // so the failure the close causes is not reported as a link fault.
    std::jthread* const workers[] = {&connectWorker_, &downloadWorker_, &operationWorker_};
    for (std::jthread* worker : workers) worker->request_stop();
    session_.link.ClosePort();
    for (std::jthread* worker : workers) {
        if (worker->joinable()) worker->join();
    }
}

std::optional<std::string_view> MainWindowModel::CloseQuestion() const {
    if (situation().productionRunning) return msg::kCloseStopsLine;
    // Held while connected: a step or a script is at the chip. A connection
    // still catching the boot loader, or one already closed, has written
    // nothing.
    const boot::Connection& connection = session_.connection;
    if (connection.held() && connection.phase() == boot::ConnectionState::Connected) {
        return msg::kCloseStopsOperation;
    }
    return std::nullopt;
}

// A refusal, whoever writes it (a handler, the connection, the console),
// goes to the Debug Area page too: the log is on the other page.
void MainWindowModel::say(boot::ReportLevel level, std::string_view text) {
    switch (level) {
        case boot::ReportLevel::Log:
            if (text != boot::msg::kBusyRefused) return log_.Append(text);
            // A refusal never lands inside a step's line that waits for its result.
            log_.AppendLines(text);
            window_.showNotice(NoticeText(text));
            break;
        case boot::ReportLevel::Show:
            log_.Show();
            break;
        case boot::ReportLevel::Box:
            window_.messageBox(text);
            break;
        case boot::ReportLevel::Reason:
            log_.AppendAtLineStart(ReasonLine(text));
            log_.Show();
            break;
        case boot::ReportLevel::Trace:
            break;
    }
}

}  // namespace vesk::app
