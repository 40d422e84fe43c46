#pragma once
// The main window without Qt: bound values, list contents, enabled states and
// every On... handler. The Qt dialog is a thin view that forwards signals here
// and implements WindowPort; tests drive it with a fake WindowPort.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/console_page_model.h"
#include "app/control_ids.h"
#include "app/control_states.h"
#include "app/production_layout.h"
#include "app/status_log.h"
#include "app/window_port.h"
#include "boot/boot_protocol.h"
#include "boot/boot_report.h"
#include "boot/download.h"
#include "boot/programming_cycle.h"
#include "boot/session.h"

namespace vesk::app {

// What a worker of the window reports through: the window, silent after
// Close or the window's end.
using WorkerReport = boot::SilentAfterClose;

// Lists the ports present, as "<device path> #<driver>" entries in the order
// found. Injected so tests can use a fake tree.
using PortLister = std::function<std::vector<std::string>()>;

enum class DeviceEvent { Arrival, RemoveComplete, Other };

// What the Baud Rate list holds for one MCU Type entry, which entry is
// selected after the refill and whether the EEPROM box is enabled.
struct BaudChoice {
    std::vector<std::string> entries;
    int selected = 0;
    bool eepromEnabled = false;
};
BaudChoice BaudChoiceFor(std::string_view chipType);

// The Baud Rate list as the window starts, before any MCU Type change, and
// the MCU Type list ("Select MCU" first).
const std::vector<std::string>& InitialBaudEntries();
int InitialBaudSelection();
const std::vector<std::string>& McuTypeEntries();

// What the closed Port Number box shows of an entry: its device name
// ("/dev/ttyUSB0" of "/dev/ttyUSB0 #ftdi_sio"); the whole entry goes in
// the box's tool tip.
std::string PortBoxText(std::string_view entry);

class MainWindowModel : public boot::BootReport {
public:
    MainWindowModel(WindowPort& window, boot::Session& session, PortLister listPorts);
    ~MainWindowModel() override;  // stops and joins the workers first

    // Conventions of every handler.
    void ReadControls();
    void WriteControls();
    void EnableControl(int id, bool enabled);

    bool InitMainWindow();

    // Handlers, one per control notification.
    void OnPortDropDown();
    void OnMcuTypeChanged();
    void OnDtrClicked();
    void OnOpen();
    void OnClose();
    void OnAutoDownload();
    void OnErase();
    void OnDownload();
    void OnVerify();
    void OnRunApp();
    void OnCodeCheck();
    void OnDataCheck();
    void OnEepromCheck();
    void OnCodeFile();
    void OnDataFile();
    void OnClearWindow();
    void OnDeviceChange(DeviceEvent event);

    // Closes the port and joins every worker; the window calls it before it
    // goes away so no worker asks a dead window for anything.
    void stopWorkers();
    // What the window asks before it closes (any thread): a step, Auto
    // Download's chain or a script holds the chip, or the line runs. Nothing
    // when closing costs no chip anything (also while connecting).
    std::optional<std::string_view> CloseQuestion() const;

    // BootReport: the status log (a reason on a line of its own) and
    // message boxes.
    void say(boot::ReportLevel level, std::string_view text) override;

    StatusLog& statusLog() { return log_; }
    BoundValues& values() { return values_; }
    boot::Session& session() { return session_; }
    WindowPort& window() { return window_; }
    const std::vector<std::string>& listEntries(int listId) const;
    // The ports of the last enumeration, in the order found.
    const std::vector<std::string>& portNames() const { return portNames_; }
    bool portListFilled() const { return portListFilled_; }
    // The MCU Type entry of the last type change or Open.
    const std::string& chipType() const { return chipType_; }

    // Where the window is, as its controls show it (any thread).
    WindowSituation situation() const;
    // The Production Area's line started or stopped: the operations go off
    // or come back. Returns what the view shows of it on the main page.
    MainPageLock setProductionRunning(bool running);

    // ---- operations ---------------------------------------------------------
    // Where the image logs go; empty (the default): "log" under the current
    // directory at the time of writing.
    void setImageLogFolder(std::filesystem::path folder) { logFolder_ = std::move(folder); }

    // ---- production page ----------------------------------------------------
    // Whether a tile of the Production Area's running line holds a port now
    // (any thread); Open refuses such a port.
    void setPortGuard(std::function<bool(const std::string& port)> held) {
        portHeld_ = std::move(held);
    }

    // ---- console page -------------------------------------------------------
    // The "Debug Area" page's values and handlers (console_page_model.cpp).
    ConsolePageModel& console() { return console_; }

private:
    // Connection (connection_handlers.cpp): the cycle's Connect step of the
    // plan Open opened the port for.
    void ConnectWorker(const boot::CyclePlan& plan);

    // Changes the situation and shows it; after the window's end nothing
    // changes any more. A change that overtakes another being shown (Close
    // on the GUI thread while a worker's lands) is shown again, so the
    // controls end as the last situation says.
    void Change(const std::function<void(WindowSituation&)>& change);
    void Refresh() {
        Change([](WindowSituation&) {});
    }

    // ---- operations (operation_handlers.cpp, download_handlers.cpp,
    // image_selection_handlers.cpp) ----
    // The connection held for a worker of this window, and the status-log
    // line the worker may leave open meanwhile (a download's "2: Downloading
    // ... " waits for its result word): Close's "Disconnected" line is
    // written when the holder lets go, after the worker's last line end.
    class Hold {
    public:
        Hold() = default;  // holds nothing
        explicit Hold(MainWindowModel& model);
        ~Hold() { release(); }
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) = delete;
        explicit operator bool() const { return static_cast<bool>(scope_); }
        void release();

    private:
        MainWindowModel* model_ = nullptr;
        boot::BusyScope scope_;
    };
    // Close's line, now or when the holder lets go.
    void AppendDisconnected();
    // A failed exchange closed the port under a connection nobody closed:
    // the connection is over and the controls say so. Called by whoever
    // holds the connection, so no Open comes between the look and the end.
    void EndLostConnection();

    // What runs on the operation worker: a step of the programming cycle,
    // with the controls as its handler read them.
    using OperationBody = std::function<void(WorkerReport&, const BoundValues&)>;
    // Runs `body` on the operation worker as the step `what`, which lets
    // `hold` go when it ends.
    void LaunchOperation(Running what, OperationBody body, Hold hold);
    // One of Auto Download's steps, waited for with the window live (Auto
    // Download holds the connection itself); Close ends the step's wait.
    void RunStep(Running what, OperationBody body);
    // The cycle's plan for the chip connected last and the boxes in `values`.
    boot::CyclePlan PlanOf(const BoundValues& values) const;
    // Erase, Verify and Run App: takes the connection for one step of the
    // cycle on the operation worker, or refuses.
    void StartStep(boot::CycleStep step, boot::RunMode run = boot::RunMode::None);
    // The window's hooks for a step: the bar, the stop (Close, the window's
    // end) and the controls each step's start and end set.
    boot::CycleHooks StepHooks();
    void StepEnded(boot::CycleStep step, boot::FailureKind kind);
    // The run took the reset flag back: the box shows it unticked.
    void UntickDtr();
    // The Write step's start on the GUI thread: the checks and the image
    // files read again. The images not to be sent, or nothing when it
    // refused (it said why).
    std::optional<boot::UnusableImages> ReadImagesForWrite(boot::ImageKinds kinds);
    // The images go to a worker now: file choices wait for its end.
    void BeginWrite();
    // A download refused before it wrote anything.
    void RefuseDownload();
    // Auto Download's chain, while it holds the connection.
    void RunAutoDownload();
    // Auto Download refused before the erase, or past its verify step: its
    // button comes back.
    void FinishAutoDownload();
    static boot::ImageKinds KindsOf(const BoundValues& values);
    boot::ImageKinds SelectedKinds() const;
    // The Data or EEPROM box was clicked: `clicked` is its value, `other`
    // the other box's (both members of values_, read anew first).
    void OnDataKindCheck(bool& clicked, bool& other);
    // A file choice's image becomes the session's.
    void StoreImage(image::FirmwareImage& target, image::FirmwareImage chosen);
    void RefuseBusy();
    std::filesystem::path ImageLogFolder() const;

    // Empties the Port Number list when asked, enumerates and adds every port
    // to it, sorted in among what is there; returns the number found.
    int EnumerateSerialPorts(bool emptyFirst);
    // A fresh Port Number list with the chosen entry still selected where it
    // is still listed, else entry 0; with no port found the list stays empty
    // and, if asked, the user is told.
    void FillPortList(bool sayWhenNone);
    // The Port Number list's selected entry, or "" when none is.
    std::string SelectedPortEntry();

    WindowPort& window_;
    boot::Session& session_;
    PortLister listPorts_;
    StatusLog log_;
    BoundValues values_;
    std::vector<std::string> portNames_;
    std::vector<std::string> portEntries_;
    std::vector<std::string> mcuEntries_;
    std::vector<std::string> baudEntries_;
    bool portListFilled_ = false;
    // The MCU Type entry of the last type change or Open, GUI thread only.
    std::string chipType_;
    // The chip the last connection caught: the buttons' steps work on it,
    // and the next connection keeps its addresses where the chip table
    // leaves them unchanged. Written by the connect worker.
    mutable std::mutex chipMutex_;
    boot::ConnectedChip connectedChip_;

    // The file each "..." button last returned and a reader took, GUI
    // thread only: an edit showing another path was typed by hand.
    std::string chosenCodePath_;
    std::string chosenDataPath_;

    std::filesystem::path logFolder_;                   // operations
    std::function<bool(const std::string&)> portHeld_;  // production page

    std::jthread connectWorker_;
    std::jthread downloadWorker_;
    // Erase, Verify, Run App and Auto Download's steps but its download.
    std::jthread operationWorker_;
    // The operation worker has made its last window call: a GUI thread that
    // joined it earlier would wait for a worker that waits for the GUI thread.
    std::atomic<bool> operationEnded_{true};
    std::atomic<bool> windowEnding_{false};  // stopWorkers was called

    mutable std::mutex situationMutex_;
    WindowSituation situation_;
    uint64_t situationVersion_ = 0;  // one more with every change
    // Close came while a step's worker (or Auto Download's chain) might have
    // a line open: its line waits for the holder to let go.
    bool disconnectedPending_ = false;

    // console page: last, so its script worker stops and is joined before
    // anything it uses goes.
    ConsolePageModel console_{window_, session_, *this, [this] { EndLostConnection(); }};
};

}  // namespace vesk::app
