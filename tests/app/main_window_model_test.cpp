// The window model driven headlessly through the fake window.

#include "app/main_window_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_messages.h"
#include "fake_window_port.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "tests/link/scripted_serial_device.h"
#include "tests/quiet_sink.h"

namespace vesk::app {
namespace {

using testing::FakeWindowPort;

using test_support::QuietSink;

// The port opens anything and never answers: enough for the states that only
// ask whether it is open.
class ModelTest : public ::testing::Test {
public:
    // The enumerator reads `ports` when it is called, not when the fixture is built, so a test
    // changes what the model sees by assigning `ports` before the next event. It returns a copy
    // and counts the call.
    ModelTest()
        : session(std::make_unique<test_support::ScriptedSerialDevice>(), sink),
          model(window, session, [this] {
              ++enumerations;
              return ports;
          }) {}

    // What an Open that reached the boot loader leaves behind, for the
    // states that need a live connection.
    void pretendConnected(int portIndex) {
        // `portIndex` counts in the model's sorted list, so `InitMainWindow` must have filled it
        // first. Index 0 is ttyUSB0, although `ports` names it second.
        window.userPicks(id::kPortNumber, portIndex);
        // Opens the link directly instead of through `OnOpen`, so no connect worker starts and the
        // silent port is never waited on.
        session.link.Open(model.listEntries(id::kPortNumber)[portIndex], 115200);
        session.connection.markOpened();
        session.connection.markConnected();
        // No handler ran, so the controls are set by hand to what the Open and Connect OK rows of
        // `EnabledStatesRowByRow` add up to. DTR is left as it was, as in those rows.
        for (int c : {id::kMcuType, id::kPortNumber, id::kBaudRate, id::kOpen}) {
            window.enableControl(c, false);
        }
        for (int c :
             {id::kClose, id::kAutoDownload, id::kErase, id::kDownload, id::kVerify, id::kRunApp}) {
            window.enableControl(c, true);
        }
    }

    // Turns a type's text into its list position: "KT470xP" is entry 4, after "Select MCU",
    // "RV6107", "RV610W" and "KT470x". The type must be in the list; an unknown one gives the
    // list's size, one past the last entry.
    int mcuIndex(const std::string& type) {
        const auto& entries = model.listEntries(id::kMcuType);
        return static_cast<int>(std::find(entries.begin(), entries.end(), type) - entries.begin());
    }

    // Not in sorted order, so a test can tell the sorted drop-down from `portNames()`, which keeps
    // the order of the enumeration.
    std::vector<std::string> ports{"/dev/ttyUSB1 #ch341", "/dev/ttyUSB0 #ftdi_sio"};
    // Lets a test prove that a step did not enumerate the ports again.
    int enumerations = 0;
    QuietSink sink;
    FakeWindowPort window;
    boot::Session session;
    MainWindowModel model;
};

// One window over an in-process simulated chip that waits for a reset before
// it answers the sync probe, so the state between Open and the connect
// worker's success can be seen.
class CycleTest : public ::testing::Test {
public:
    // The configuration is built in a lambda called on the spot because the chip must be complete
    // before the session's device is made over it.
    CycleTest()
        : chip([] {
              sim::ChipConfig config;
              config.chipType = "KT470xP";
              config.needsReset = true;
              return config;
          }()),
          session(std::make_unique<sim::SimDevice>(chip, sim::SimDevice::Options{false, "sim"}),
                  sink),
          model(window, session, [this] { return ports; }) {}

    // Moves the selection by text but calls no handler: a row that changes the MCU type must call
    // `OnMcuTypeChanged` itself. The entry must be in the list.
    void pick(int listId, const std::string& entry) {
        const auto& entries = model.listEntries(listId);
        window.userPicks(listId, static_cast<int>(std::find(entries.begin(), entries.end(), entry) -
                                                  entries.begin()));
    }
    // Waits (bounded) until the connect worker has reported success and let
    // the connection go.
    bool connected() {
        // At least ten seconds of one-millisecond waits before giving up, so a worker that hangs
        // fails the test instead of blocking it.
        for (int i = 0; i < 10000; ++i) {
            // Both conditions are needed: the success line can be in the log while the worker
            // still holds the connection, and a free connection alone does not say that the
            // connect succeeded.
            if (window.display().find("    Connect OK! \r\n") != std::string::npos &&
                !session.connection.held()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // An operation's worker gave the connection back.
    bool settled() {
        // A connection nobody holds counts as settled at once, so this is called after the handler
        // that starts the worker. The final return asks again, which makes a timeout come back as
        // false.
        for (int i = 0; i < 10000 && session.connection.held(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !session.connection.held();
    }
    // Picks nothing, so the MCU type and port must be selected already. The chip answers the probe
    // only after its reset, hence the reset between the Open and the wait. A failed ASSERT leaves
    // just this function; the caller has to check for it.
    void openAndConnect() {
        model.OnOpen();
        chip.reset();
        ASSERT_TRUE(connected());
    }

    // The last two kinds of removal in the state table edit this list between events, and the
    // model's enumerator returns whatever it holds at that moment.
    std::vector<std::string> ports{"sim #simdriver"};
    QuietSink sink;
    FakeWindowPort window;
    // Declared before the session, and so destroyed after it, because the session's device works
    // on this chip. The model comes last and goes first, while the window and session it was given
    // still exist.
    sim::ChipSim chip;
    boot::Session session;
    MainWindowModel model;
};

// The controls of the enabled-state table, in its column order.
constexpr int kStateColumns[] = {id::kMcuType,  id::kPortNumber, id::kBaudRate,     id::kDtr,
                                 id::kOpen,     id::kClose,      id::kAutoDownload, id::kErase,
                                 id::kDownload, id::kVerify,     id::kRunApp};

// One step of the state table. `drive` receives the fixture as an argument, so the rows' lambdas
// need no captures, and `event` names the row in a failure's trace.
struct StateRow {
    const char* event;
    std::function<void(CycleTest&)> drive;
    // One word per column: "on", "off", or "-" for unchanged. Empty: a step
    // that only sets up the next row.
    std::vector<std::string> expected;
};

// The enabled states through a programming cycle, one row per event, applied
// in order to one window over a simulated chip.
TEST_F(CycleTest, EnabledStatesRowByRow) {
    // The first five columns, MCU type to Open, are on and the six from Close to Run App are off.
    // Start, Close and the loss of the open port must all end here.
    const std::vector<std::string> idle{"on",  "on",  "on",  "on",  "on", "off",
                                        "off", "off", "off", "off", "off"};
    // Each row starts from the state the one before it left, so rows can't be moved or dropped
    // alone: "-" means whatever the earlier rows produced.
    const std::vector<StateRow> rows = {
        {"initialisation", [](CycleTest& t) { t.model.InitMainWindow(); }, idle},
        {"Open: port opened",
         [](CycleTest& t) {
             // The port is not picked because the initialisation selected entry 0, the only one.
             t.pick(id::kMcuType, "KT470xP");
             t.model.OnMcuTypeChanged();
             t.model.OnOpen();
         },
         {"off", "off", "off", "-", "off", "on", "off", "-", "-", "-", "-"}},
        {"connect worker: Connect OK",
         [](CycleTest& t) {
             t.chip.reset();  // the user resets the chip
             ASSERT_TRUE(t.connected());
         },
         {"-", "-", "-", "-", "-", "-", "on", "on", "on", "on", "on"}},
        {"Erase: reply interpreted",
         [](CycleTest& t) {
             t.model.OnErase();
             ASSERT_TRUE(t.settled());
         },
         {"-", "-", "-", "-", "-", "-", "-", "off", "-", "off", "off"}},
        {"Verify pressed, reply interpreted",
         [](CycleTest& t) {
             // The Erase row switched Verify off, but the handler is called directly, so it runs
             // all the same. Its reply switches Verify back on and leaves Run App off.
             t.model.OnVerify();
             ASSERT_TRUE(t.settled());
         },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "on", "-"}},
        {"Run App: chip answered with status 0",
         [](CycleTest& t) {
             // Close stays on and Open off: a started application does not end the connection, so
             // the user has to close it before opening again. The lists and DTR are released
             // already.
             t.model.OnRunApp();
             ASSERT_TRUE(t.settled());
         },
         {"on", "on", "on", "on", "off", "on", "off", "off", "off", "off", "off"}},
        {"Close", [](CycleTest& t) { t.model.OnClose(); }, idle},
        {"connect again", [](CycleTest& t) { t.openAndConnect(); }, {}},
        {"another adapter removed",
         [](CycleTest& t) {
             // Two events in one row: an adapter arrives and goes again while "sim" stays listed.
             // Neither may touch the controls of the live connection.
             t.ports = {"sim #simdriver", "/dev/ttyACM0 #cdc_acm"};
             t.model.OnDeviceChange(DeviceEvent::Arrival);
             t.ports.pop_back();
             t.model.OnDeviceChange(DeviceEvent::RemoveComplete);
         },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"the open port's adapter removed",
         [](CycleTest& t) {
             // Now the open port itself is gone from the enumeration, which ends the connection
             // without a Close.
             t.ports.clear();
             t.model.OnDeviceChange(DeviceEvent::RemoveComplete);
         },
         idle},
    };

    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.event);
        // Taken before the step runs; afterwards there would be nothing left to compare a "-"
        // column with.
        std::vector<bool> before;
        for (int c : kStateColumns) before.push_back(window.enabled(c));
        row.drive(*this);
        // An ASSERT that fails inside a row's lambda returns from that lambda alone. This stops
        // the test there, before later rows run on a state that was never reached.
        ASSERT_FALSE(HasFatalFailure());
        if (row.expected.empty()) continue;
        // Guards the indexing below: a row with a word missing or too many would otherwise check
        // the wrong controls or read past the columns.
        ASSERT_EQ(row.expected.size(), std::size(kStateColumns));
        for (size_t i = 0; i < row.expected.size(); ++i) {
            SCOPED_TRACE("control " + std::to_string(kStateColumns[i]));
            // "-" takes the value from before the step, so after Erase the Download column must
            // still be on. `before[i]` is a vector<bool> proxy, and the conversion gives both
            // branches the type bool. Any word other than "-" and "on" counts as off.
            bool want = row.expected[i] == "-" ? bool(before[i]) : row.expected[i] == "on";
            EXPECT_EQ(window.enabled(kStateColumns[i]), want);
        }
    }
    // One box in the whole cycle, from the last row: neither the user's own Close nor the removal
    // of another adapter shows one.
    EXPECT_EQ(window.messages(), std::vector<std::string>{msg::kUartLost});
}

TEST_F(ModelTest, InitialisationFillsListsValuesAndLog) {
    EXPECT_TRUE(model.InitMainWindow());

    // Sorted as a sorted drop-down shows them, entry 0 selected.
    auto portList = window.list(id::kPortNumber);
    // The list is sorted while `portNames()`, checked below, keeps the order in which the ports
    // were enumerated.
    EXPECT_EQ(portList.entries,
              (std::vector<std::string>{"/dev/ttyUSB0 #ftdi_sio", "/dev/ttyUSB1 #ch341"}));
    EXPECT_EQ(portList.selected, 0);
    EXPECT_EQ(model.portNames(), ports);
    EXPECT_EQ(model.portListFilled(), 1);

    auto mcu = window.list(id::kMcuType);
    EXPECT_EQ(mcu.entries,
              (std::vector<std::string>{"Select MCU", "RV6107", "RV610W", "KT470x", "KT470xP",
                                        "KT470xR", "KT470xS", "KT470xT", "KT490xT", "KTM4706",
                                        "KTN4706", "HS5540L16", "HS5542L04"}));
    EXPECT_EQ(mcu.selected, 0);

    auto baud = window.list(id::kBaudRate);
    EXPECT_EQ(baud.entries, (std::vector<std::string>{"2400", "4800", "9600", "19200", "38400",
                                                      "57600", "115200", "256000"}));
    // Compared by text because the position differs between lists: 115200 is entry 6 here, but
    // entry 1 or 2 in the lists of most chips.
    EXPECT_EQ(baud.entries.at(baud.selected), "115200");

    BoundValues shown = window.controls();
    // Code starts ticked and Data and EEPROM do not, which is why the code file's controls are
    // enabled below and the data file's are disabled.
    EXPECT_EQ(shown.code, 1);
    EXPECT_EQ(shown.data, 0);
    EXPECT_EQ(shown.eeprom, 0);
    EXPECT_TRUE(window.enabled(id::kCodeFile));
    EXPECT_TRUE(window.enabled(id::kCodePath));
    EXPECT_FALSE(window.enabled(id::kDataFile));
    EXPECT_FALSE(window.enabled(id::kDataPath));
    EXPECT_TRUE(window.enabled(id::kEepromCheck));  // as the template makes it
    EXPECT_TRUE(window.pageEnabled(dialog::kConsolePage, id::kSendCmd));
    EXPECT_TRUE(window.pageEnabled(dialog::kConsolePage, id::kClearData));
    EXPECT_EQ(window.text(id::kTxLength), "0");
    EXPECT_EQ(window.text(id::kRxLength), "0");

    EXPECT_EQ(window.display(), "Please select the valid config ................... \r\n");
    EXPECT_FALSE(window.scrolledToEnd());
    EXPECT_TRUE(window.messages().empty());
}

// An empty enumeration leaves the list unfilled, and an unfilled list makes the next drop-down
// enumerate again. Once ports were found, `portListFilled` is 1 and further drop-downs leave them
// alone.
TEST_F(ModelTest, StartWithoutPortsSaysSoAndDropDownTriesAgain) {
    ports.clear();
    model.InitMainWindow();
    EXPECT_EQ(window.messages(), std::vector<std::string>{"Failed to list COM ports!"});
    EXPECT_TRUE(window.list(id::kPortNumber).entries.empty());
    EXPECT_EQ(window.list(id::kPortNumber).selected, -1);
    EXPECT_EQ(model.portListFilled(), 0);
    // Open stays available without a port.
    EXPECT_TRUE(window.enabled(id::kOpen));
    EXPECT_FALSE(window.enabled(id::kClose));

    // Still none: the drop-down says so again.
    model.OnPortDropDown();
    EXPECT_EQ(window.messages().size(), 2u);

    ports = {"/dev/ttyUSB0 #ftdi_sio"};
    model.OnPortDropDown();
    EXPECT_EQ(window.messages().size(), 2u);
    EXPECT_EQ(window.list(id::kPortNumber).entries, ports);
    EXPECT_EQ(window.list(id::kPortNumber).selected, -1);  // the drop-down selects nothing
    EXPECT_EQ(model.portListFilled(), 1);

    // Fresh: a second drop-down leaves the ports alone.
    int before = enumerations;
    model.OnPortDropDown();
    EXPECT_EQ(enumerations, before);
}

struct BaudCase {
    const char* chip;
    std::vector<std::string> entries;
    bool eepromEnabled;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `BaudCase`. Without it a failure would show the parameter as raw bytes.
void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.chip; }

class BaudRateList : public ModelTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudRateList, RefilledPerMcuType) {
    const BaudCase& c = GetParam();
    model.InitMainWindow();
    // The EEPROM box is ticked first so that the 0 expected below shows the type change clearing
    // it, even for a chip whose box stays enabled.
    window.userSets([&] {
        BoundValues v = window.controls();
        v.eeprom = 1;
        return v;
    }());
    window.userPicks(id::kMcuType, mcuIndex(c.chip));
    model.OnMcuTypeChanged();

    auto baud = window.list(id::kBaudRate);
    EXPECT_EQ(baud.entries, c.entries);
    // Stops before the indexing below if nothing is selected, since the selection would then be
    // -1.
    ASSERT_GE(baud.selected, 0);
    EXPECT_EQ(baud.entries[baud.selected], "115200");
    EXPECT_EQ(window.enabled(id::kEepromCheck), c.eepromEnabled);
    EXPECT_EQ(window.controls().eeprom, 0);
    EXPECT_EQ(model.chipType(), c.chip);
}

// 115200 sits at entry 1 here, at entry 2 in `kFast` and at entry 0 in the RV610W list, so keeping
// a fixed index across a type change would select the wrong rate.
const std::vector<std::string> kSlow{"38400", "115200"};
const std::vector<std::string> kFast{"9600",   "38400",   "115200", "230400",
                                     "460800", "1000000", "2000000"};

// Of these types RV610W alone has its EEPROM box enabled, and it has a rate list of its own.
// "Select MCU", no chip at all, gets the fast list.
INSTANTIATE_TEST_SUITE_P(
    Chips, BaudRateList,
    ::testing::Values(BaudCase{"RV6107", kSlow, false}, BaudCase{"HS5542L04", kSlow, false},
                      BaudCase{"RV610W", {"115200", "512000"}, true},
                      BaudCase{"KT470x", kFast, false}, BaudCase{"KT490xT", kFast, false},
                      BaudCase{"HS5540L16", kFast, false}, BaudCase{"Select MCU", kFast, false}));

// The edits hold text the user typed without any file dialog, so the handler has to carry the
// window's current values over instead of writing back older ones.
TEST_F(ModelTest, McuTypeChangeKeepsTypedPaths) {
    model.InitMainWindow();
    BoundValues typed = window.controls();
    typed.codePath = "/home/user/fw/typed.hex";
    typed.dataPath = "/home/user/fw/data.bin";
    typed.dtr = 1;
    window.userSets(typed);

    window.userPicks(id::kMcuType, mcuIndex("KT470xP"));
    model.OnMcuTypeChanged();

    BoundValues after = window.controls();
    EXPECT_EQ(after.codePath, typed.codePath);
    EXPECT_EQ(after.dataPath, typed.dataPath);
    EXPECT_EQ(after.dtr, 1);
    EXPECT_EQ(after.eeprom, 0);
}

// One device event: the state before it, what the enumeration returns from then on, and what must
// be left. A `selectedAfter` of -1 means no selection, and `stillConnected` is false as well for a
// case that never was connected.
struct DeviceCase {
    const char* name;
    bool connected;
    std::vector<std::string> portsAfter;
    DeviceEvent event;
    std::vector<std::string> listAfter;
    int selectedAfter;
    std::vector<std::string> messages;
    bool stillConnected;
    int chosenBefore = -1;  // the user's pick in the list as it starts, disconnected
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceChange : public ModelTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceChange, RefreshesOrEndsTheConnection) {
    const DeviceCase& c = GetParam();
    model.InitMainWindow();
    // Connecting and choosing come before `ports` changes because both use positions in the list
    // as it was first filled.
    if (c.connected) pretendConnected(0);  // "/dev/ttyUSB0 #ftdi_sio"
    if (c.chosenBefore >= 0) window.userPicks(id::kPortNumber, c.chosenBefore);
    ports = c.portsAfter;
    model.OnDeviceChange(c.event);

    EXPECT_EQ(window.list(id::kPortNumber).entries, c.listAfter);
    EXPECT_EQ(window.list(id::kPortNumber).selected, c.selectedAfter);
    EXPECT_EQ(window.messages(), c.messages);
    EXPECT_EQ(session.link.isOpen(), c.stillConnected);
    // The link and the connection state are separate records and must agree after the event: a
    // closed port with a connection still marked open would leave the model half connected.
    EXPECT_EQ(!session.connection.closed(), c.stillConnected);
    if (c.connected && !c.stillConnected) {
        // Removed before any exchange failed: the removal is the reason.
        EXPECT_EQ(window.display(), std::string(msg::kSelectConfig) +
                                        "    /dev/ttyUSB0 was removed: its adapter was "
                                        "unplugged.\r\nDisconnecting \r\n");
        EXPECT_TRUE(window.scrolledToEnd());
        EXPECT_EQ(window.progressPos(), 0u);
        EXPECT_EQ(session.dtrPulseDone, 0);
        EXPECT_EQ(model.portListFilled(), 1);
    }
}

// These sort as kAcm0, kUsb0, kUsb1. When kAcm0 arrives, kUsb0 moves from entry 0 to 1 and kUsb1
// from 1 to 2, which gives the selections expected in the arrival cases below.
const std::string kUsb0 = "/dev/ttyUSB0 #ftdi_sio";
const std::string kUsb1 = "/dev/ttyUSB1 #ch341";
const std::string kAcm0 = "/dev/ttyACM0 #cdc_acm";

// An arrival during a connection leaves the list as it was, without kAcm0. Losing the connected
// port refills the list but selects nothing, whereas a disconnected window falls back to entry 0.
// "OtherEvent" enumerates no ports at all and still changes nothing, so the event's kind decides
// before the ports do.
INSTANTIATE_TEST_SUITE_P(
    Events, DeviceChange,
    // The list starts with its first entry (kUsb0) selected, which stays.
    ::testing::Values(DeviceCase{"ArrivalWhileDisconnected",
                                 false,
                                 {kUsb1, kUsb0, kAcm0},
                                 DeviceEvent::Arrival,
                                 {kAcm0, kUsb0, kUsb1},
                                 1,
                                 {},
                                 false},
                      DeviceCase{"ArrivalWhileConnected",
                                 true,
                                 {kUsb1, kUsb0, kAcm0},
                                 DeviceEvent::Arrival,
                                 {kUsb0, kUsb1},
                                 0,
                                 {},
                                 true},
                      DeviceCase{"OtherRemovedWhileConnected",
                                 true,
                                 {kUsb0},
                                 DeviceEvent::RemoveComplete,
                                 {kUsb0, kUsb0, kUsb1},
                                 0,
                                 {},
                                 true},
                      DeviceCase{"ConnectedRemoved",
                                 true,
                                 {kUsb1},
                                 DeviceEvent::RemoveComplete,
                                 {kUsb1},
                                 -1,
                                 {msg::kUartLost},
                                 false},
                      DeviceCase{"LastRemovedWhileDisconnected",
                                 false,
                                 {},
                                 DeviceEvent::RemoveComplete,
                                 {},
                                 -1,
                                 {},
                                 false},
                      DeviceCase{
                          "OtherEvent", true, {}, DeviceEvent::Other, {kUsb0, kUsb1}, 0, {}, true},
                      // A port still present keeps the user's choice, wherever the
                      // sorted list moves it; a chosen port that went leaves entry 0.
                      DeviceCase{"ChoiceKeptAcrossArrival",
                                 false,
                                 {kUsb1, kUsb0, kAcm0},
                                 DeviceEvent::Arrival,
                                 {kAcm0, kUsb0, kUsb1},
                                 2,
                                 {},
                                 false,
                                 1},
                      DeviceCase{"ChoiceKeptAcrossRemoval",
                                 false,
                                 {kAcm0, kUsb1},
                                 DeviceEvent::RemoveComplete,
                                 {kAcm0, kUsb1},
                                 1,
                                 {},
                                 false,
                                 1},
                      DeviceCase{"ChosenPortRemoved",
                                 false,
                                 {kUsb0, kAcm0},
                                 DeviceEvent::RemoveComplete,
                                 {kAcm0, kUsb0},
                                 0,
                                 {},
                                 false,
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed exchange closed the port already, with its own box and reason:
// the removal that follows ends the connection without a second box, and
// the reason stays in view above "Disconnecting".
TEST_F(ModelTest, RemovalOfAPortAlreadyClosedShowsNoBoxAndKeepsTheReason) {
    model.InitMainWindow();
    pretendConnected(0);  // kUsb0
    // Leaves a log line without its end, as a download cut off halfway would. The reason must then
    // start on a line of its own.
    model.appendLog("2: Downloading ............ ");
    // Closes the link alone. The connection is still marked connected, the state a failed exchange
    // leaves for the removal to finish.
    session.link.ClosePort();
    const std::string reason = "Reply to command 0xD7 (block write) lost: error 5, I/O error.";
    model.reason(reason);
    ports = {kUsb1};
    model.OnDeviceChange(DeviceEvent::RemoveComplete);
    // The same removal with the port still open shows `kUartLost`, as in the "ConnectedRemoved"
    // case.
    EXPECT_TRUE(window.messages().empty());
    EXPECT_TRUE(session.connection.closed());
    // The model supplies the line break that ends the download's line, the four-space indent and
    // the reason's own line end; the text passed to `reason` has none of them.
    EXPECT_TRUE(window.display().ends_with("2: Downloading ............ \r\n    " + reason +
                                           "\r\nDisconnecting \r\n"))
        << window.display();
    EXPECT_TRUE(window.scrolledToEnd());
}

// The first message comes from the initialisation and the second from the arrival. A removal that
// empties the list of a disconnected window stays silent instead, as
// "LastRemovedWhileDisconnected" expects.
TEST_F(ModelTest, ArrivalWithNoPortsSaysSo) {
    ports.clear();
    model.InitMainWindow();
    model.OnDeviceChange(DeviceEvent::Arrival);
    EXPECT_EQ(window.messages(),
              (std::vector<std::string>{msg::kFailedToListPorts, msg::kFailedToListPorts}));
}

TEST_F(ModelTest, ClearWindowEmptiesLogAndLaterShowsOnlyNewText) {
    model.InitMainWindow();
    model.appendLog("1: Erasing .................... ");
    model.OnClearWindow();
    EXPECT_EQ(window.display(), "");
    model.appendLog("OK! \r\n");
    // The text added after the clear must stand alone. If the clear emptied the box but not the
    // log kept behind it, showing the log could bring the erase line back.
    model.showLog();
    EXPECT_EQ(window.display(), "OK! \r\n");
    EXPECT_TRUE(window.scrolledToEnd());
}

}  // namespace
}  // namespace vesk::app
