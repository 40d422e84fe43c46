#pragma once
// What the window model and its workers may ask of the window. The Qt adapter
// carries every call out on the GUI thread (blocking while it runs); the test
// fake records the calls; the command line prints.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::app {

// The values of the main window's bound controls, in binding order.
struct BoundValues {
    bool dtr = false;         // 1052: reset the chip by a DTR pulse at the next Open
    std::string codePath;     // 1025
    std::string codeCrcText;  // 1082
    bool code = false;        // 1083
    bool data = false;        // 1084
    std::string dataPath;     // 1086
    std::string dataCrcText;  // 1088
    bool eeprom = false;      // 1090

    bool operator==(const BoundValues&) const = default;
};

// ---- console page ----------------------------------------------------------
// The values bound to the console page's controls, in binding order.
struct ConsoleValues {
    std::string txText;        // 1014
    std::string rxText;        // 1015
    bool textMode = false;     // 1049
    std::string txLengthText;  // 1043
    std::string rxLengthText;  // 1079
    std::string scriptPath;    // 1091

    bool operator==(const ConsoleValues&) const = default;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual void enableControl(int id, bool enabled) = 0;
    // A control of one of the tab pages (dialog::kStatusPage or
    // dialog::kConsolePage), whose ids overlap the main window's.
    virtual void enablePageControl(int page, int id, bool enabled) {
        (void)page, (void)id, (void)enabled;
    }
    virtual void showControl(int id, bool visible) = 0;
    // Moves the keyboard focus to a main-window control.
    virtual void focusControl(int id) { (void)id; }

    // 32-bit range and position: a 1 MiB image exceeds 16 bits.
    virtual void setProgressRange(uint32_t low, uint32_t high) = 0;
    virtual void setProgressPos(uint32_t pos) = 0;

    // The status edit box. appendLogText adds only the new tail of the log
    // and scrolls to the last line; replaceLogText sets the whole text
    // without scrolling. Texts use "\r\n" line ends. StatusLog calls both
    // under its lock, so neither may wait for another thread: an adapter
    // takes a copy and lets the GUI thread catch up.
    virtual void appendLogText(std::string_view tail) = 0;
    virtual void replaceLogText(std::string_view text) = 0;

    // A refusal the user must see on whichever tab page is in front: the
    // status log has the line already; the Debug Area page shows it too.
    virtual void showNotice(std::string_view text) { (void)text; }

    // Modal, OK button only, caption "VESK_BootTool"; returns after OK.
    virtual void messageBox(std::string_view text) = 0;

    // Bound values: all at once, in both directions.
    virtual BoundValues readControls() = 0;
    virtual void writeControls(const BoundValues& values) = 0;
    // One check box of the main window alone: what a worker changes while
    // the user may be editing the other controls.
    virtual void setControlChecked(int id, bool checked) = 0;

    // Drop-down lists (1001, 1002, 1003). The model keeps the entries in the
    // order the list shows them (it sorts the Port Number list itself); the
    // window only reports which one the user picked, or typed.
    virtual void setListEntries(int listId, const std::vector<std::string>& entries,
                                int selected) = 0;
    virtual void selectListEntry(int listId, int index) = 0;
    // Index of the selected entry, or -1 when none is (typed text included).
    virtual int selectedListIndex(int listId) = 0;

    // Plain label texts (the console's length labels).
    virtual void setControlText(int id, std::string_view text) = 0;

    // The system's file-open dialog, shown in its plain look (skinning off
    // while it is open). `filter` as in "HEX files (*.hex);;All files (*)".
    // Returns the chosen path, or "" when the user cancelled.
    virtual std::string chooseOpenFile(std::string_view title, std::string_view filter) {
        (void)title, (void)filter;
        return {};
    }

    // ---- operations ---------------------------------------------------------
    // Whether a check box of a tab page is ticked (the console's Text Mode).
    virtual bool pageControlChecked(int page, int id) {
        (void)page, (void)id;
        return false;
    }

    // Auto Download's wait for its worker, on the thread that runs the
    // handlers: returns once `done()` holds, never spinning. `done` is
    // checked after every wake(). A window whose calls from workers run on
    // its own GUI thread must keep serving them while it waits (the Qt
    // adapter runs a nested event loop); this default blocks the caller and
    // suits windows whose calls run on the calling thread.
    virtual void waitUntil(const std::function<bool()>& done) {
        std::unique_lock lock(waitMutex_);
        waitChanged_.wait(lock, done);
    }
    // Called by a worker after it changed what a waitUntil predicate reads.
    virtual void wake() {
        { std::lock_guard lock(waitMutex_); }
        waitChanged_.notify_all();
    }

    // ---- console page ------------------------------------------------------
    // The console page's bound values, all at once, in both directions.
    virtual ConsoleValues readConsoleControls() { return {}; }
    virtual void writeConsoleControls(const ConsoleValues& values) { (void)values; }
    // The reply edit and the Rx length label alone: what a script run
    // changes from its worker while the user may be typing elsewhere on the
    // page. Writing the reply text leaves its view at the top.
    virtual void writeConsoleReply(std::string_view rxText, std::string_view rxLengthText) {
        (void)rxText, (void)rxLengthText;
    }

private:
    std::mutex waitMutex_;
    std::condition_variable waitChanged_;
};

}  // namespace vesk::app
