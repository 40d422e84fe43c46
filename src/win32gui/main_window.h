#pragma once
// The main window on Windows: a thin Win32 view over MainWindowModel, built
// from the dialog templates of vesk-boottool.rc. It forwards the controls'
// notifications to the model's handlers and carries out what the model and
// its workers ask (WindowPort). A worker's call runs on the GUI thread while
// the worker waits; log text is copied and shown without making the worker
// wait. Every loop on the GUI thread that waits (Auto Download's wait, a
// message box) keeps serving those calls, so the two never deadlock.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_bridge.h"
#include "app/main_window_model.h"
#include "app/window_port.h"
#include "win32gui/dpi_scale.h"
#include "win32gui/win32_mailbox.h"
#include "win32gui/win32_production_page.h"

namespace vesk::win32gui {

class MainWindow : public app::WindowPort {
public:
    // `quitOnDestroy`: closing the window ends the thread's message loop
    // (the program); a test keeps its own loop.
    MainWindow(HINSTANCE instance, boot::Session& session, app::PortLister listPorts,
               bool quitOnDestroy = true);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the dialog from template 127 and its pages, runs the model's
    // initialisation (which may show "Failed to list COM ports!") and shows
    // the window.
    void create(int showCommand = SW_SHOW);
    // The program's message loop, until the window is closed; returns the
    // exit code.
    int run();
    // Dialog keyboard handling (Tab, mnemonics) for a message about to be
    // dispatched; true when it was handled.
    bool translate(MSG& message);

    HWND hwnd() const { return hwnd_; }
    // A main-window control, or a control of a tab page (dialog id).
    HWND control(int id) const;
    HWND pageControl(int page, int id) const;
    HWND page(int page) const;
    app::MainWindowModel& model() { return *model_; }
    ProductionPage& productionPage() { return *production_; }

    void showAbout();
    // The Production Area in front with the job at `path` loading (a line
    // PC's start-up); a bad job shows its refusal there.
    void openProductionJob(const std::wstring& path);
    // The tip over each operation the running line locks, saying why.
    HWND lockTip() const { return lockTip_; }
    // Lets waiting workers go, closes the port and joins the workers. Every
    // later call of a worker returns at once without touching the window.
    void shutDown();
    // Closing would stop a chip or the line halfway: the user's answer.
    bool mayClose();
    void fitDroppedWidth(HWND combo, const std::vector<std::string>& entries);

    // WindowPort.
    void enableControl(int id, bool enabled) override;
    void enablePageControl(int page, int id, bool enabled) override;
    void showControl(int id, bool visible) override;
    void focusControl(int id) override;
    void setProgressRange(uint32_t low, uint32_t high) override;
    void setProgressPos(uint32_t pos) override;
    void appendLogText(std::string_view tail) override;
    void replaceLogText(std::string_view text) override;
    void showNotice(std::string_view text) override;
    void messageBox(std::string_view text) override;
    app::BoundValues readControls() override;
    void writeControls(const app::BoundValues& values) override;
    void setControlChecked(int id, bool checked) override;
    void setListEntries(int listId, const std::vector<std::string>& entries, int selected) override;
    void selectListEntry(int listId, int index) override;
    int selectedListIndex(int listId) override;
    void setControlText(int id, std::string_view text) override;
    std::string chooseOpenFile(std::string_view title, std::string_view filter) override;
    bool pageControlChecked(int page, int id) override;
    void waitUntil(const std::function<bool()>& done) override;
    void wake() override;
    app::ConsoleValues readConsoleControls() override;
    void writeConsoleControls(const app::ConsoleValues& values) override;
    void writeConsoleReply(std::string_view rxText, std::string_view rxLengthText) override;

private:
    struct Page {
        int dialogId;
        HWND hwnd;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR onPageMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
    void onInitDialog();
    void initTabPages();
    // The window's own fonts at its DPI, given to their controls.
    void makeFonts();
    void onDpiChanged(int dpi, const RECT& suggested);
    void placeConsoleRow(HWND console, int designWidth);
    void onCommand(int id, int code);
    void onPageCommand(int dialogId, int id, int code);
    void onTabChanged();
    void showNextPage(int step);
    // The Production Area needs room: while it is shown the tab control
    // covers the whole window, which grows within the screen's free area;
    // the dialog's layout comes back with the other pages.
    void setProductionLayout(bool on);
    // The main page's operations stay off while the line runs.
    void lockOperations(bool locked);
    void onDeviceChange(WPARAM event, LPARAM data);
    void onDeviceTimer();
    void drawAutoDownload(const DRAWITEMSTRUCT& item);
    // The closed Port Number box shows the selected entry's device name,
    // its tool tip the whole entry.
    void showPortEntry();
    std::wstring shownEntry(int listId, const std::wstring& entry) const;
    // The status box's half of the log: `text` replaces or ends its text.
    void showLog(const std::string& text, bool replace);
    int pageDialogId(HWND page) const;

    HINSTANCE instance_;
    bool quitOnDestroy_;
    GuiMailbox mailbox_;  // made first, gone last: workers post into it
    app::GuiBridge bridge_;
    HWND hwnd_ = nullptr;
    DpiScale scale_;
    std::vector<Page> pages_;
    int currentPage_ = 0;
    HWND toolTip_ = nullptr;
    HWND portTip_ = nullptr;
    HWND lockTip_ = nullptr;
    std::wstring lockTipText_;
    std::wstring portTipText_;
    HFONT logFont_ = nullptr;
    HFONT buttonFont_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool txTextQuiet_ = false;  // the model writes the frame text: no change handler
    int progressShift_ = 0;
    // Device events of one burst, handled once when it has settled.
    bool arrivalPending_ = false;
    bool removalPending_ = false;

    bool logAfterCr_ = false;  // GUI thread

    bool productionLayout_ = false;
    bool operationsLocked_ = false;
    HFONT noteFont_ = nullptr;
    RECT designWindow_{};
    RECT designTab_{};
    std::vector<HWND> hiddenForProduction_;

    std::unique_ptr<app::MainWindowModel> model_;
    std::unique_ptr<ProductionPage> production_;
};

}  // namespace vesk::win32gui
