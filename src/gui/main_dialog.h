#pragma once
// The main window: a thin view over MainWindowModel. It lays out the
// controls of res/main_dialog.ui, forwards their notifications to the
// model's handlers and carries out what the model and its workers ask
// (WindowPort). Calls from a worker thread run on the GUI thread while the
// worker waits; log text is copied and shown without making the worker wait.

#include <QDialog>
#include <QPointer>
#include <map>
#include <memory>
#include <string>

#include "app/gui_bridge.h"
#include "app/main_window_model.h"
#include "app/window_port.h"
#include "gui/qt_mailbox.h"
#include "ui_main_dialog.h"

class QSocketNotifier;

namespace vesk::link {
class HotplugWatcher;
}

namespace vesk::gui {

class ConsolePage;
class ProductionPage;
class StatusPage;
class ToolTip;

class MainDialog : public QDialog, public app::WindowPort {
    Q_OBJECT
public:
    MainDialog(boot::Session& session, app::PortLister listPorts, QWidget* parent = nullptr);
    ~MainDialog() override;

    // The window's initialisation: tab pages, fonts, lists, states, tool tip,
    // log. May show "Failed to list COM ports!" before it returns.
    void initialise();
    // Device arrivals and removals from the watcher reach OnDeviceChange.
    void watchDevices(link::HotplugWatcher& watcher);

    app::MainWindowModel& model() { return *model_; }
    // The main window's control with this id, or nullptr.
    QWidget* control(int id) const;
    StatusPage* statusPage() const { return statusPage_; }
    ConsolePage* consolePage() const { return consolePage_; }
    ProductionPage* productionPage() const { return productionPage_; }
    ToolTip* dtrToolTip() const { return toolTip_; }
    QAction* aboutAction() const { return aboutAction_; }
    // The About link at the bottom edge, and the note there that says why
    // the operation buttons are off while the Production Area's line runs.
    QLabel* aboutLink() const { return ui_.aboutLink; }
    QLabel* productionNote() const { return ui_.productionNote; }

    void showAbout();
    // The Production Area in front with the job at `path` loading (a line
    // PC's start-up); a bad job shows its refusal there.
    void openProductionJob(const QString& path);
    // Lets waiting workers go, closes the port and joins the workers. Every
    // later call of a worker returns at once without touching the window.
    void shutDown();

    // WindowPort.
    void enableControl(int id, bool enabled) override;
    void enablePageControl(int page, int id, bool enabled) override;
    void showControl(int id, bool visible) override;
    void focusControl(int id) override;
    void setProgressRange(uint32_t low, uint32_t high) override;
    void setProgressPos(uint32_t pos) override;
    void appendLogText(std::string_view tail) override;
    void replaceLogText(std::string_view text) override;
    void messageBox(std::string_view text) override;
    void showNotice(std::string_view text) override;
    app::BoundValues readControls() override;
    void writeControls(const app::BoundValues& values) override;
    void setControlChecked(int id, bool checked) override;
    void setListEntries(int listId, const std::vector<std::string>& entries, int selected) override;
    void selectListEntry(int listId, int index) override;
    int selectedListIndex(int listId) override;
    void setControlText(int id, std::string_view text) override;
    std::string chooseOpenFile(std::string_view title, std::string_view filter) override;
    // operations: Auto Download's wait runs a nested event loop that a
    // worker's wake() stirs; page check boxes for the File Area.
    bool pageControlChecked(int page, int id) override;
    void waitUntil(const std::function<bool()>& done) override;
    void wake() override;
    // console page: its bound values and, for a script's worker, its reply.
    app::ConsoleValues readConsoleControls() override;
    void writeConsoleControls(const app::ConsoleValues& values) override;
    void writeConsoleReply(std::string_view rxText, std::string_view rxLengthText) override;

public slots:
    void done(int result) override;
    // Escape leaves the main window open: a key pressed by habit must not
    // end a download. The close box, Alt+F4 and the window menu close it.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Closing would stop a chip or the line halfway: the user's answer.
    bool mayClose();
    void collectControls();
    void connectHandlers();
    void initTabPages();
    // production page: the tab control fills the window, which may grow,
    // while the Production Area is shown; the dialog's own layout otherwise.
    void setProductionLayout(bool on);
    // The window fits the free area of its screen and lies inside it.
    void keepOnScreen();
    // production page: the operation buttons stay off while its line runs
    // and get back what the handlers last asked when it ends.
    void lockOperations(bool locked);
    QComboBox* list(int listId) const;

    GuiMailbox mailbox_;  // first made, last gone: workers post into it
    app::GuiBridge bridge_;
    Ui::MainDialog ui_;
    std::map<int, QWidget*> controls_;
    StatusPage* statusPage_ = nullptr;
    ConsolePage* consolePage_ = nullptr;
    ProductionPage* productionPage_ = nullptr;
    bool productionLayout_ = false;
    QRect designTabGeometry_;
    QSize designSize_;
    ToolTip* toolTip_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QSocketNotifier* hotplugNotifier_ = nullptr;
    int progressShift_ = 0;

    std::unique_ptr<app::MainWindowModel> model_;
};

}  // namespace vesk::gui
