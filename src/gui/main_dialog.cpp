/*
 * Runs the main window and carries out what the model asks of it. The constructor builds the form
 * and the model, and initialise() then adds the pages, connects the signals and starts the model,
 * so it has to run before the window is used. User actions go from widget signals to model
 * handlers; the model answers through the port methods, which wrap their widget work in
 * bridge_.call. The bridge is given the mailbox as its way to post closures and a test for the
 * window's own thread. Closing passes through shutDown(), which closes the bridge before it stops
 * the workers.
 */
#include "gui/main_dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <optional>

#include "app/app_messages.h"
#include "gui/about_dialog.h"
#include "gui/console_page.h"
#include "gui/dialog_units.h"
#include "gui/file_dialog.h"
#include "gui/gui_messages.h"
#include "gui/production_page.h"
#include "gui/skin.h"
#include "gui/status_page.h"
#include "gui/tool_tip.h"
#include "link/hotplug_watcher.h"

namespace vesk::gui {

using namespace app;

namespace {

QString Qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Equal text is not written again, because QLineEdit::setText moves the caret to the end and drops
// the selection and undo history. Widgets other than line edits and labels are left alone.
void SetTextIfChanged(QWidget* widget, const std::string& text) {
    const QString value = Qs(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (edit->text() != value) edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text() != value) label->setText(value);
    }
}

QString TextOf(QWidget* widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    return {};
}

// A title bar and thin borders, for a frame the window manager has not
// reported yet.
constexpr QMargins kAssumedFrame(4, 32, 4, 4);

}  // namespace

// The log callbacks test statusPage_ because the page does not exist until initTabPages(); text
// that reaches them earlier is not shown.
MainDialog::MainDialog(boot::Session& session, PortLister listPorts, QWidget* parent)
    : QDialog(parent),
      bridge_([this](std::function<void()> closure) { mailbox_.post(std::move(closure)); },
              [this] { return QThread::currentThread() == thread(); },
              {.replace =
                   [this](const std::string& text) {
                       if (statusPage_) statusPage_->setText(text);
                   },
               .append =
                   [this](const std::string& tail) {
                       if (statusPage_) statusPage_->appendText(tail);
                   }}) {
    ui_.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/app64.png")));
    LayOutFromDialogUnits(this);
    // Fixing the size has to follow the conversion above, since before it size() is still in
    // dialog units.
    setFixedSize(size());
    collectControls();
    // The model comes last because it receives this window as its port, and control() can find
    // nothing before collectControls() has filled the map.
    model_ = std::make_unique<MainWindowModel>(*this, session, std::move(listPorts));
}

MainDialog::~MainDialog() { shutDown(); }

// The map is keyed by the form's "controlId" property. A widget without a numeric one is skipped,
// and if two share an id the later one wins. Controls inside the tab pages are not direct
// children, so they are looked up through their page instead.
void MainDialog::collectControls() {
    for (auto* widget : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        bool ok = false;
        int id = widget->property("controlId").toInt(&ok);
        if (ok) controls_[id] = widget;
    }
}

QWidget* MainDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QComboBox* MainDialog::list(int listId) const { return qobject_cast<QComboBox*>(control(listId)); }

void MainDialog::initialise() {
    // The About entry: a context menu on the window and its icon, and Alt+A.
    aboutAction_ = new QAction(QString::fromUtf8(msg::kAboutEntry), this);
    aboutAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    aboutAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(aboutAction_);
    connect(aboutAction_, &QAction::triggered, this, &MainDialog::showAbout);

    // Not every window manager gives the window a menu: the About box is
    // also one visible click away at the bottom edge.
    ui_.aboutLink->setText(
        QStringLiteral("<a href=\"about\">%1</a>").arg(Qs(app::msg::kAboutLink)));
    ui_.aboutLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                           Qt::LinksAccessibleByKeyboard);
    connect(ui_.aboutLink, &QLabel::linkActivated, this, &MainDialog::showAbout);
    // Why the operation buttons are grey while the Production Area's line runs.
    ui_.productionNote->hide();
    ui_.productionNote->setWordWrap(true);
    ui_.productionNote->setText(Qs(app::msg::kOperationsOffWhileLineRuns));
    QFont note = ui_.productionNote->font();
    note.setPixelSize(11);
    note.setBold(true);
    ui_.productionNote->setFont(note);
    QPalette red = ui_.productionNote->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    ui_.productionNote->setPalette(red);

    ui_.icon->setPixmap(QPixmap(QStringLiteral(":/icons/app32.png")));
    ui_.icon->setAlignment(Qt::AlignCenter);

    // The pages must exist before the console is attached and InitMainWindow() runs below, as the
    // port methods pass over a page that is still null.
    initTabPages();

    // Auto Download: green text (its font comes with the layout).
    QPalette green = ui_.autoDownload->palette();
    // The Disabled group is left untouched, so the button loses its green text while it is
    // switched off.
    green.setColor(QPalette::Active, QPalette::ButtonText, QColor(0, 255, 0));
    green.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(0, 255, 0));
    ui_.autoDownload->setPalette(green);

    ui_.portNumber->setMinimumPopupWidth(160);
    // The device name is what a user recognises; the driver is in the tip.
    ui_.portNumber->setShownText(
        [](const QString& entry) { return Qs(app::PortBoxText(Utf8(entry))); });
    ui_.progress->setRange(0, 100);
    ui_.progress->setValue(0);

    connectHandlers();

    consolePage_->attach(model_->console());

    toolTip_ = new ToolTip(this);
    toolTip_->addTool(ui_.dtr, QString::fromUtf8(app::msg::kDtrToolTip));
    toolTip_->setDelayTime(400);
    toolTip_->setTipColors(QColor(0, 0, 255), QColor(255, 255, 255));
    toolTip_->activate(true);

    model_->InitMainWindow();
    ui_.portNumber->setFocus();
    // The box is narrower than a port entry: show its beginning, unselected.
    ui_.portNumber->lineEdit()->setCursorPosition(0);
}

void MainDialog::initTabPages() {
    statusPage_ = new StatusPage;
    consolePage_ = new ConsolePage;
    ui_.tab->addTab(statusPage_, QString::fromUtf8(app::msg::kStatusTab));
    ui_.tab->addTab(consolePage_, QString::fromUtf8(app::msg::kDebugTab));
    productionPage_ = new ProductionPage;
    ui_.tab->addTab(productionPage_, QString::fromUtf8(app::msg::kProductionTab));
    ui_.tab->setCurrentIndex(0);
    connect(ui_.tab, &QTabWidget::currentChanged, this,
            [this](int index) { setProductionLayout(ui_.tab->widget(index) == productionPage_); });
    connect(productionPage_, &ProductionPage::runningChanged, this, &MainDialog::lockOperations);
    // The guard keeps a plain pointer to the page. The tab control owns the page and is destroyed
    // with the window's children, after the model_ member is gone, so the pointer stays valid as
    // long as the model does.
    model_->setPortGuard(
        [page = productionPage_](const std::string& port) { return page->holds(port); });
    // The Clear Window button lies over the tab control's top right corner.
    ui_.clearWindow->raise();
    connect(statusPage_, &StatusPage::statusFocusIn, ui_.clearWindow, &QWidget::show);
    connect(statusPage_, &StatusPage::statusFocusOut, this, [this] {
        // A click on the button itself must still reach it.
        if (!ui_.clearWindow->underMouse()) ui_.clearWindow->hide();
    });
}

void MainDialog::connectHandlers() {
    MainWindowModel* m = model_.get();
    connect(ui_.portNumber, &DropDownComboBox::aboutToDropDown, this, [m] { m->OnPortDropDown(); });
    connect(ui_.mcuType, &QComboBox::activated, this, [m] { m->OnMcuTypeChanged(); });
    // The handler is stored as a member pointer and model_ is looked up at each click. The buttons
    // use clicked rather than toggled, so setChecked() from writeControls() or setControlChecked()
    // does not run a handler.
    auto click = [this](QAbstractButton* button, void (MainWindowModel::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { (model_.get()->*handler)(); });
    };
    click(ui_.dtr, &MainWindowModel::OnDtrClicked);
    click(ui_.open, &MainWindowModel::OnOpen);
    click(ui_.close, &MainWindowModel::OnClose);
    click(ui_.autoDownload, &MainWindowModel::OnAutoDownload);
    click(ui_.erase, &MainWindowModel::OnErase);
    click(ui_.download, &MainWindowModel::OnDownload);
    click(ui_.verify, &MainWindowModel::OnVerify);
    click(ui_.runApp, &MainWindowModel::OnRunApp);
    click(ui_.code, &MainWindowModel::OnCodeCheck);
    click(ui_.data, &MainWindowModel::OnDataCheck);
    click(ui_.eeprom, &MainWindowModel::OnEepromCheck);
    click(ui_.codeFile, &MainWindowModel::OnCodeFile);
    click(ui_.dataFile, &MainWindowModel::OnDataFile);
    connect(ui_.clearWindow, &QPushButton::clicked, this, [this] {
        model_->OnClearWindow();
        ui_.clearWindow->hide();
    });
}

void MainDialog::watchDevices(link::HotplugWatcher& watcher) {
    // A negative descriptor means there is nothing to watch, and the window works on without
    // device events.
    if (watcher.fd() < 0) return;
    hotplugNotifier_ = new QSocketNotifier(watcher.fd(), QSocketNotifier::Read, this);
    // The watcher is captured by reference and has to live at least as long as the notifier stays
    // active. One wake-up may bring several events, which are passed on in order; each kind other
    // than Arrival counts as a completed removal.
    connect(hotplugNotifier_, &QSocketNotifier::activated, this, [this, &watcher] {
        for (const link::HotplugEvent& event : watcher.drain()) {
            model_->OnDeviceChange(event.kind == link::HotplugEvent::Kind::Arrival
                                       ? DeviceEvent::Arrival
                                       : DeviceEvent::RemoveComplete);
        }
    });
}

void MainDialog::showAbout() {
    AboutDialog about(this);
    about.exec();
}

void MainDialog::openProductionJob(const QString& path) {
    // Changing the tab first fires currentChanged, so the window already has its production layout
    // when the job opens.
    ui_.tab->setCurrentWidget(productionPage_);
    productionPage_->openJob(path);
}

void MainDialog::shutDown() {
    // Both done() and the destructor come here, and the rest is skipped when close() returns
    // false. Closing the bridge first also ends a waitUntil() loop, which tests closing(). Every
    // later step checks its pointer because the window may be destroyed before initialise() has
    // run.
    if (!bridge_.close()) return;
    if (hotplugNotifier_) hotplugNotifier_->setEnabled(false);
    if (toolTip_) toolTip_->activate(false);
    if (model_) model_->stopWorkers();
    if (productionPage_) productionPage_->shutDown();
}

void MainDialog::done(int result) {
    shutDown();
    QDialog::done(result);
}

// QDialog calls this for the Escape key; the empty body keeps that key from ending the program.
// The close button still works because closeEvent() calls done() directly.
void MainDialog::reject() {}

bool MainDialog::mayClose() {
    const std::optional<std::string_view> question =
        model_ ? model_->CloseQuestion() : std::nullopt;
    // No question from the model, or no model at all, lets the window close without asking.
    if (!question) return true;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(app::msg::kProgramName), Qs(*question),
                    QMessageBox::Yes | QMessageBox::No, this);
    // With No as the default button, a stray Enter keeps the window open.
    box.setDefaultButton(QMessageBox::No);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (!mayClose()) return event->ignore();
    // Stops every worker at its next block and closes the port, then ends
    // the dialog.
    done(QDialog::Rejected);
    event->accept();
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(aboutAction_);
    menu.exec(event->globalPos());
}

// production page ---------------------------------------------------------

// Production needs room: sixteen tiles readable across a room do not fit in
// the dialog's tab, so while the page is shown the tab control covers the
// whole window and the window may grow; the dialog's layout comes back with
// the other pages.
void MainDialog::setProductionLayout(bool on) {
    // Repeated calls with the same state must stop here: a second switch to production would save
    // the enlarged geometry as the design and lose the layout to return to.
    if (on == productionLayout_) return;
    productionLayout_ = on;
    if (on) {
        designTabGeometry_ = ui_.tab->geometry();
        designSize_ = size();
        // The window was fixed in size, so both limits must be opened before resize() can enlarge
        // it. The design size stays as the minimum.
        setMinimumSize(designSize_);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        ui_.tab->raise();
        resize(QSize(kProductionWindowWidth, kProductionWindowHeight).expandedTo(designSize_));
        keepOnScreen();
        // Placed again here because resizeEvent() does not run if the size did not change, or may
        // come later while the window is hidden.
        ui_.tab->setGeometry(rect().adjusted(6, 6, -6, -6));
    } else {
        // productionLayout_ is already false, so the resize that setFixedSize() causes does not
        // stretch the tab again. The button is raised afterwards because the tab was lifted above
        // it.
        ui_.tab->setGeometry(designTabGeometry_);
        setFixedSize(designSize_);
        ui_.clearWindow->raise();
    }
}

// The window, frame included, stays within the screen's free area: no
// larger than it, and moved back inside when it would reach past an edge.
void MainDialog::keepOnScreen() {
    QScreen* s = screen();
    if (!s) return;
    const QRect free = s->availableGeometry();
    // The frame's thickness on each side is the gap between the outer and the client rectangle.
    QMargins frame(geometry().left() - frameGeometry().left(),
                   geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(),
                   frameGeometry().bottom() - geometry().bottom());
    // Before the window manager has framed the window its frame is not
    // known: room for a title bar is kept, so it never lands above the
    // screen's top edge.
    if (frame.isNull()) frame = kAssumedFrame;
    const QSize room(free.width() - frame.left() - frame.right(),
                     free.height() - frame.top() - frame.bottom());
    // The minimum size is applied last and wins over the screen, so on a very small screen the
    // window may still be larger than the free area.
    const QSize fitted = size().boundedTo(room).expandedTo(minimumSize());
    if (fitted != size()) resize(fitted);
    // Worked out on the client area: pos() leaves out a frame not known yet.
    const QPoint client = geometry().topLeft();
    const QSize outer = fitted + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // QRect::right() is left + width - 1, hence the + 1: on a free area from 0 to 1919, a 1000
    // pixel wide window may start at 1919 - 1000 + 1 = 920 at most. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp requires; a window that is too wide
    // then starts at the left edge.
    const int left = std::clamp(client.x() - frame.left(), free.left(),
                                std::max(free.left(), free.right() - outer.width() + 1));
    const int top = std::clamp(client.y() - frame.top(), free.top(),
                               std::max(free.top(), free.bottom() - outer.height() + 1));
    const QPoint target(left + frame.left(), top + frame.top());
    // Moves by the difference, so the result does not depend on whether pos() already counts the
    // frame.
    if (target != client) move(pos() + (target - client));
}

// The window manager may place a grown window partly off the screen.
void MainDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The zero timer puts the check off until the event loop runs again, after this show event has
    // been handled.
    if (productionLayout_) QTimer::singleShot(0, this, [this] { keepOnScreen(); });
}

void MainDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (productionLayout_) ui_.tab->setGeometry(rect().adjusted(6, 6, -6, -6));
}

// The model turns the operations off; the page says why.
void MainDialog::lockOperations(bool locked) {
    if (!model_) return;
    // Locking and unlocking take the same path: the model returns the tool tip and the two
    // visibility flags for either state, and they are applied as they come.
    const MainPageLock look = model_->setProductionRunning(locked);
    for (int id : kLockedWhileProductionRuns) {
        if (QWidget* w = control(id)) w->setToolTip(Qs(look.toolTip));
    }
    ui_.productionNote->setVisible(look.noteShown);
    ui_.bottomLabel->setVisible(look.bottomLabelShown);
}

// WindowPort ------------------------------------------------------------

void MainDialog::enableControl(int id, bool enabled) {
    bridge_.call([this, id, enabled] {
        if (QWidget* w = control(id)) w->setEnabled(enabled);
    });
}

void MainDialog::enablePageControl(int page, int id, bool enabled) {
    bridge_.call([this, page, id, enabled] {
        QWidget* w = nullptr;
        if (page == dialog::kConsolePage && consolePage_) w = consolePage_->control(id);
        // The status page offers just its edit under an id; other ids on that page, and unknown
        // pages, leave w null and change nothing.
        if (page == dialog::kStatusPage && statusPage_ && id == id::kStatusEdit) {
            w = statusPage_->statusEdit();
        }
        if (w) w->setEnabled(enabled);
    });
}

void MainDialog::showControl(int id, bool visible) {
    bridge_.call([this, id, visible] {
        if (QWidget* w = control(id)) w->setVisible(visible);
    });
}

void MainDialog::focusControl(int id) {
    bridge_.call([this, id] {
        if (QWidget* w = control(id)) w->setFocus(Qt::OtherFocusReason);
    });
}

// QProgressBar counts in int: ranges beyond it are scaled down by a shift
// that the positions share.
void MainDialog::setProgressRange(uint32_t low, uint32_t high) {
    bridge_.call([this, low, high] {
        // The shift starts from zero for each range and is kept for setProgressPos(), so the range
        // must be set before its positions. A high of 4294967295 needs one shift and becomes
        // 2147483647; a position of 2147483648 then becomes 1073741824, still half way.
        progressShift_ = 0;
        while ((high >> progressShift_) > static_cast<uint32_t>(INT_MAX)) ++progressShift_;
        ui_.progress->setRange(static_cast<int>(low >> progressShift_),
                               static_cast<int>(high >> progressShift_));
    });
}

void MainDialog::setProgressPos(uint32_t pos) {
    bridge_.call([this, pos] { ui_.progress->setValue(static_cast<int>(pos >> progressShift_)); });
}

void MainDialog::appendLogText(std::string_view tail) { bridge_.appendLog(tail); }

void MainDialog::replaceLogText(std::string_view text) { bridge_.replaceLog(text); }

void MainDialog::messageBox(std::string_view text) {
    // The text is copied into the closure because a string_view does not keep the caller's buffer
    // alive until the closure runs. The other methods that take views do the same.
    bridge_.call([this, text = std::string(text)] {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(app::msg::kProgramName), Qs(text),
                        QMessageBox::Ok, this);
        box.exec();
    });
}

void MainDialog::showNotice(std::string_view text) {
    bridge_.call([this, text = std::string(text)] {
        if (consolePage_) consolePage_->showNotice(text);
    });
}

BoundValues MainDialog::readControls() {
    // All fields are read inside one closure, so they belong to the same moment and no user input
    // falls between them.
    return bridge_.call([this] {
        BoundValues v;
        v.dtr = ui_.dtr->isChecked();
        v.codePath = Utf8(TextOf(ui_.codePath));
        v.codeCrcText = Utf8(TextOf(ui_.codeCrc));
        v.code = ui_.code->isChecked();
        v.data = ui_.data->isChecked();
        v.dataPath = Utf8(TextOf(ui_.dataPath));
        v.dataCrcText = Utf8(TextOf(ui_.dataCrc));
        v.eeprom = ui_.eeprom->isChecked();
        return v;
    });
}

void MainDialog::writeControls(const BoundValues& values) {
    bridge_.call([this, v = values] {
        ui_.dtr->setChecked(v.dtr);
        SetTextIfChanged(ui_.codePath, v.codePath);
        SetTextIfChanged(ui_.codeCrc, v.codeCrcText);
        ui_.code->setChecked(v.code);
        ui_.data->setChecked(v.data);
        SetTextIfChanged(ui_.dataPath, v.dataPath);
        SetTextIfChanged(ui_.dataCrc, v.dataCrcText);
        ui_.eeprom->setChecked(v.eeprom);
    });
}

void MainDialog::setControlChecked(int id, bool checked) {
    bridge_.call([this, id, checked] {
        if (auto* box = qobject_cast<QCheckBox*>(control(id))) box->setChecked(checked);
    });
}

void MainDialog::setListEntries(int listId, const std::vector<std::string>& entries, int selected) {
    bridge_.call([this, listId, entries, selected] {
        QComboBox* combo = list(listId);
        if (!combo) return;
        // Refilling would otherwise emit currentIndexChanged for the first entry added and again
        // for the final choice. With the signals blocked, showSelected() is not triggered either,
        // which is why it is called by hand below.
        QSignalBlocker quiet(combo);
        combo->clear();
        for (const std::string& entry : entries) combo->addItem(Qs(entry));
        // Set even when selected is -1, since adding to an empty list selects its first entry by
        // itself.
        combo->setCurrentIndex(selected);
        if (selected < 0) combo->clearEditText();
        // A long entry in a narrow box shows its beginning; the dropped
        // list shows it whole.
        if (QLineEdit* edit = combo->lineEdit()) edit->setCursorPosition(0);
        if (auto* dropDown = qobject_cast<DropDownComboBox*>(combo)) {
            dropDown->view()->setMinimumWidth(dropDown->popupWidth());
            dropDown->showSelected();
        }
    });
}

void MainDialog::selectListEntry(int listId, int index) {
    bridge_.call([this, listId, index] {
        if (QComboBox* combo = list(listId)) {
            QSignalBlocker quiet(combo);
            combo->setCurrentIndex(index);
            if (auto* dropDown = qobject_cast<DropDownComboBox*>(combo)) dropDown->showSelected();
        }
    });
}

// Typed text that matches no entry leaves the list without a selection.
int MainDialog::selectedListIndex(int listId) {
    return bridge_.call([this, listId] {
        QComboBox* combo = list(listId);
        if (!combo) return -1;
        if (auto* dropDown = qobject_cast<DropDownComboBox*>(combo))
            return dropDown->selectedIndex();
        // A plain editable list keeps its index while the user types, so the text is compared with
        // the entry before the index is believed.
        int index = combo->currentIndex();
        if (index >= 0 && combo->currentText() != combo->itemText(index)) return -1;
        return index;
    });
}

void MainDialog::setControlText(int id, std::string_view text) {
    bridge_.call([this, id, text = std::string(text)] {
        QWidget* w = control(id);
        // The window's own controls are tried first, then the console page's, so an id found in
        // the window hides the same id on the page. Anything that is not a label is ignored.
        if (!w && consolePage_) w = consolePage_->control(id);
        // console page: the status page's run-state label.
        if (!w && statusPage_ && id == id::kRunState) w = statusPage_->runStateLabel();
        if (auto* label = qobject_cast<QLabel*>(w)) label->setText(Qs(text));
    });
}

std::string MainDialog::chooseOpenFile(std::string_view title, std::string_view filter) {
    return bridge_.call([this, title = std::string(title), filter = std::string(filter)] {
        return Utf8(ChooseOpenFile(this, Qs(title), Qs(filter)));
    });
}

// operations ------------------------------------------------------------

bool MainDialog::pageControlChecked(int page, int id) {
    // Answers false for any page but the console, for an unknown id and for a control that is not
    // a check box.
    return bridge_.call([this, page, id] {
        QWidget* widget =
            page == app::dialog::kConsolePage && consolePage_ ? consolePage_->control(id) : nullptr;
        auto* box = qobject_cast<QCheckBox*>(widget);
        return box != nullptr && box->isChecked();
    });
}

// Keeps the window responsive while it waits: every event, the worker's
// calls included, is served; wake() posts one so the loop looks again.
void MainDialog::waitUntil(const std::function<bool()>& done) {
    // The condition is tested before each wait, so one that already holds returns without serving
    // an event. The loop can also end because the window is closing, so a caller may not assume on
    // return that the condition was met.
    QEventLoop loop;
    // A closing window stops the workers itself; the wait must not outlive it.
    while (!done() && !bridge_.closing()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void MainDialog::wake() {
    // The empty closure does nothing itself; its delivery is the event that ends the wait in
    // waitUntil(). Whoever changes the awaited condition on another thread must call this
    // afterwards, or the loop sleeps until some unrelated event.
    mailbox_.post([] {});
}

// console page ----------------------------------------------------------

ConsoleValues MainDialog::readConsoleControls() {
    // Without a console page the caller gets default values rather than an error.
    return bridge_.call([this] { return consolePage_ ? consolePage_->values() : ConsoleValues{}; });
}

void MainDialog::writeConsoleControls(const ConsoleValues& values) {
    bridge_.call([this, v = values] {
        if (consolePage_) consolePage_->setValues(v);
    });
}

void MainDialog::writeConsoleReply(std::string_view rxText, std::string_view rxLengthText) {
    bridge_.call([this, rx = std::string(rxText), length = std::string(rxLengthText)] {
        if (consolePage_) consolePage_->setReply(rx, length);
    });
}

}  // namespace vesk::gui
