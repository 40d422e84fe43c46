// The Qt window: controls and their initial states, the tool tip, the status
// page, the About box, message boxes and worker calls, under the offscreen
// platform.

#include "gui/main_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "gui/about_dialog.h"
#include "gui/console_page.h"
#include "gui/drop_down_combo_box.h"
#include "gui/production_page.h"
#include "gui/skin.h"
#include "gui/status_page.h"
#include "gui/tool_tip.h"
#include "image/crc16.h"
#include "image/image_selection.h"
#include "image/image_writers.h"
#include "link/hotplug_watcher.h"
#include "link/posix_serial_device.h"
#include "qt_env.h"
#include "tests/image/elf_builder.h"

namespace vesk::gui {
namespace {

using namespace app;
using testing::acceptNextModal;
using testing::waitUntil;
using testing::Window;

enum class Kind { Group, Label, List, Check, Button, Edit, Picture, Tab, Progress };

struct ControlCase {
    int id;
    Kind kind;
    const char* text;  // caption, or nullptr where a control has none
    bool enabled;
    bool visible;
    int checked;  // -1 where not a check box
};

// Every control of the main window as initialisation leaves it.
const ControlCase kControls[] = {
    {id::kPortSettingsGroup, Kind::Group, "Port Settings", true, true, -1},
    {id::kPortNumberLabel, Kind::Label, "Port Number", true, true, -1},
    {id::kPortNumber, Kind::List, nullptr, true, true, -1},
    {id::kMcuTypeLabel, Kind::Label, "MCU Type", true, true, -1},
    {id::kMcuType, Kind::List, nullptr, true, true, -1},
    {id::kBaudRateLabel, Kind::Label, "Baud Rate", true, true, -1},
    {id::kBaudRate, Kind::List, nullptr, true, true, -1},
    {id::kDtr, Kind::Check, "DTR", true, true, 0},
    {id::kIcon, Kind::Picture, nullptr, true, true, -1},
    {id::kOpen, Kind::Button, "Open", true, true, -1},
    {id::kClose, Kind::Button, "Close", false, true, -1},
    {id::kFunctionGroup, Kind::Group, "Function Area", true, true, -1},
    {id::kAutoDownload, Kind::Button, "Auto Download", false, true, -1},
    {id::kErase, Kind::Button, "Erase", false, true, -1},
    {id::kDownload, Kind::Button, "Download ", false, true, -1},
    {id::kVerify, Kind::Button, "Verify", false, true, -1},
    {id::kRunApp, Kind::Button, "Run App", false, true, -1},
    {id::kCodeCheck, Kind::Check, "Code", true, true, 1},
    {id::kDataCheck, Kind::Check, "Data", true, true, 0},
    {id::kEepromCheck, Kind::Check, "EEPROM", true, true, 0},
    {id::kTab, Kind::Tab, nullptr, true, true, -1},
    {id::kClearWindow, Kind::Button, "Clear Window", true, false, -1},
    {id::kFileGroup, Kind::Group, "File Area", true, true, -1},
    {id::kCodeFile, Kind::Button, "Code File", true, true, -1},
    {id::kCodePath, Kind::Edit, "", true, true, -1},
    {id::kCodeCrcLabel, Kind::Label, "CRC Value:", true, true, -1},
    {id::kCodeCrc, Kind::Label, "", true, true, -1},
    {id::kDataFile, Kind::Button, "Data/EEP File", false, true, -1},
    {id::kDataPath, Kind::Edit, "", false, true, -1},
    {id::kDataCrcLabel, Kind::Label, "CRC Value:", true, true, -1},
    {id::kDataCrc, Kind::Label, "", true, true, -1},
    {id::kProgressGroup, Kind::Group, "Progress Area", true, true, -1},
    {id::kProgress, Kind::Progress, nullptr, true, true, -1},
};

QString captionOf(QWidget* w, Kind kind) {
    switch (kind) {
        case Kind::Group:
            return qobject_cast<QGroupBox*>(w)->title();
        case Kind::Label:
            return qobject_cast<QLabel*>(w)->text();
        case Kind::Check:
        case Kind::Button:
            return qobject_cast<QAbstractButton*>(w)->text();
        case Kind::Edit:
            return qobject_cast<QLineEdit*>(w)->text();
        default:
            return {};
    }
}

QStringList itemsOf(QWidget* w) {
    auto* combo = qobject_cast<QComboBox*>(w);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

TEST(MainDialog, EveryControlInItsInitialState) {
    Window w;
    MainDialog& d = *w.dialog;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("VESK_BootTool_V4.0"));
    EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "fixed size";
    EXPECT_FALSE(d.windowIcon().isNull());

    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.id);
        QWidget* w = d.control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        EXPECT_EQ(w->isVisible(), c.visible);
        if (c.text) {
            EXPECT_EQ(captionOf(w, c.kind), QString::fromUtf8(c.text));
        }
        if (c.checked >= 0) {
            EXPECT_EQ(qobject_cast<QCheckBox*>(w)->isChecked(), c.checked == 1);
        }
        // Every control lies inside the window.
        EXPECT_TRUE(d.rect().contains(w->geometry().topLeft())) << w->objectName().toStdString();
    }

    auto* port = qobject_cast<QComboBox*>(d.control(id::kPortNumber));
    EXPECT_EQ(itemsOf(port), QStringList{"/dev/ttyUSB0 #ftdi_sio"});
    EXPECT_EQ(port->currentIndex(), 0);
    EXPECT_TRUE(port->hasFocus() || !QApplication::activeWindow());
    auto* mcu = qobject_cast<QComboBox*>(d.control(id::kMcuType));
    EXPECT_EQ(mcu->count(), 13);
    EXPECT_EQ(mcu->currentText(), QStringLiteral("Select MCU"));
    auto* baud = qobject_cast<QComboBox*>(d.control(id::kBaudRate));
    EXPECT_EQ(itemsOf(baud),
              (QStringList{"2400", "4800", "9600", "19200", "38400", "57600", "115200", "256000"}));
    EXPECT_EQ(baud->currentText(), QStringLiteral("115200"));

    auto* autoDownload = d.control(id::kAutoDownload);
    EXPECT_EQ(autoDownload->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(autoDownload->font().pointSize(), 18);
    EXPECT_EQ(autoDownload->palette().color(QPalette::Active, QPalette::ButtonText),
              QColor(0, 255, 0));

    auto* tab = qobject_cast<QTabWidget*>(d.control(id::kTab));
    ASSERT_EQ(tab->count(), 3);
    EXPECT_EQ(tab->tabText(0), QStringLiteral("Status Area"));
    EXPECT_EQ(tab->tabText(1), QStringLiteral("Debug Area"));
    EXPECT_EQ(tab->tabText(2), QStringLiteral("Production Area"));
    EXPECT_EQ(tab->currentIndex(), 0);

    QPlainTextEdit* status = d.statusPage()->statusEdit();
    EXPECT_TRUE(status->isReadOnly());
    EXPECT_EQ(status->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(status->font().pointSize(), 10);
    EXPECT_EQ(status->toPlainText(),
              QStringLiteral("Please select the valid config ................... \n"));
    EXPECT_EQ(status->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(d.statusPage()->runStateLabel()->isVisible());
    EXPECT_EQ(d.statusPage()->runStateLabel()->text(), QStringLiteral("Not Run."));

    ConsolePage* console = d.consolePage();
    for (int id : {id::kSendCmd, id::kTextMode, id::kScriptFile, id::kTxLength, id::kRxLength,
                   id::kClearData, id::kTxText, id::kRxText}) {
        EXPECT_NE(console->control(id), nullptr) << id;
    }
    EXPECT_FALSE(console->control(id::kScriptFile)->isEnabled());
    EXPECT_TRUE(console->control(id::kSendCmd)->isEnabled());
    EXPECT_EQ(qobject_cast<QLabel*>(console->control(id::kTxLength))->text(), "0");
    EXPECT_EQ(qobject_cast<QLabel*>(console->control(id::kRxLength))->text(), "0");

    // Switching pages keeps the log.
    tab->setCurrentIndex(1);
    EXPECT_FALSE(d.statusPage()->isVisible());
    EXPECT_TRUE(console->isVisible());
    tab->setCurrentIndex(0);
    EXPECT_TRUE(d.statusPage()->isVisible());
    EXPECT_EQ(status->toPlainText(),
              QStringLiteral("Please select the valid config ................... \n"));
}

// Room a caption has in its control, in pixels: the label's contents, a
// button's contents inside its border and padding, a check box's beside
// its indicator, an editable list's edit field. Zero for other widgets.
int roomFor(QWidget* w) {
    QStyle* style = w->style();
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    if (auto* label = qobject_cast<QLabel*>(w)) return label->contentsRect().width();
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        return style
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .width();
    }
    return 0;
}

// The captions of a form, each with the widget that shows it: labels,
// buttons, check boxes and group box titles; every entry of an editable
// list but the Port Number one (a port entry is longer than its box, which
// shows its beginning).
std::vector<std::pair<QWidget*, QString>> captionsOf(QWidget* form) {
    std::vector<std::pair<QWidget*, QString>> captions;
    for (auto* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow() || !w->isVisibleTo(form)) continue;  // the tool tip, hidden notes
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A link's caption is what it shows, not its markup.
            text = Qt::mightBeRichText(label->text())
                       ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                       : label->text();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        if (auto* group = qobject_cast<QGroupBox*>(w)) text = group->title();
        if (!text.trimmed().isEmpty()) captions.emplace_back(w, text.trimmed());
        auto* combo = qobject_cast<QComboBox*>(w);
        if (combo && w->property("controlId").toInt() != id::kPortNumber) {
            for (int i = 0; i < combo->count(); ++i) captions.emplace_back(w, combo->itemText(i));
        }
    }
    return captions;
}

// With the fonts setup installs, no caption of the main window, its Debug
// Area page or the About box is cut off: each fits its control across and
// down at the control's own font.
TEST(MainDialog, EveryCaptionFitsItsControl) {
    Window w;
    MainDialog& d = *w.dialog;
    auto* tab = qobject_cast<QTabWidget*>(d.control(id::kTab));
    tab->setCurrentIndex(1);  // the page takes its size when shown
    ASSERT_TRUE(waitUntil([&] { return d.consolePage()->isVisible(); }));
    // The MCU Type list shows its chip entries only after a choice; fill it
    // with the longest baud list too.
    auto* mcu = qobject_cast<QComboBox*>(d.control(id::kMcuType));
    mcu->setCurrentIndex(mcu->findText("KT470xP"));
    emit mcu->activated(mcu->currentIndex());
    AboutDialog about(&d);  // as showAbout makes it
    about.show();

    int checked = 0;
    for (QWidget* form : {static_cast<QWidget*>(&d), static_cast<QWidget*>(d.consolePage()),
                          static_cast<QWidget*>(&about)}) {
        for (const auto& [widget, text] : captionsOf(form)) {
            SCOPED_TRACE(text.toStdString());
            const QFontMetrics metrics(widget->font());
            EXPECT_EQ(QFontInfo(widget->font()).family().toStdString(), "Liberation Sans");
            if (auto* group = qobject_cast<QGroupBox*>(widget)) {
                EXPECT_LE(metrics.horizontalAdvance(text), group->width() - 2 * metrics.height());
            } else {
                EXPECT_LE(metrics.horizontalAdvance(text), roomFor(widget));
            }
            if (qobject_cast<QLabel*>(widget)) {
                EXPECT_LE(metrics.height(), widget->contentsRect().height());
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
}

// The path edits and the progress bar end inside the frames of their group
// boxes, and the script box's "..." button inside the Debug Area page.
TEST(MainDialog, ControlsKeepAMarginInsideTheirFrames) {
    Window w;
    MainDialog& d = *w.dialog;
    const std::pair<int, int> inGroup[] = {
        {id::kCodePath, id::kFileGroup},
        {id::kDataPath, id::kFileGroup},
        {id::kCodeFile, id::kFileGroup},
        {id::kProgress, id::kProgressGroup},
    };
    for (const auto& [control, group] : inGroup) {
        SCOPED_TRACE(control);
        const QRect inner = d.control(group)->geometry().adjusted(2, 0, -2, -1);
        EXPECT_TRUE(inner.contains(d.control(control)->geometry()));
    }
    auto* tab = qobject_cast<QTabWidget*>(d.control(id::kTab));
    tab->setCurrentIndex(1);
    ConsolePage* page = d.consolePage();
    ASSERT_TRUE(waitUntil([&] { return page->isVisible(); }));
    QWidget* browse = page->control(id::kScriptFile)->findChild<QToolButton*>();
    ASSERT_NE(browse, nullptr);
    const QRect onPage(browse->mapTo(page, QPoint(0, 0)), browse->size());
    EXPECT_TRUE(page->rect().adjusted(2, 2, -2, -2).contains(onPage));
}

// The Port Number box shows the beginning of a port entry, also once it has
// the focus, and its dropped list is wide enough for the longest entry.
TEST(MainDialog, PortNumberShowsItsEntryFromTheBeginning) {
    const std::string longest =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00 #ftdi_sio";
    Window w({"/dev/ttyUSB0 #ftdi_sio", longest});
    MainDialog& d = *w.dialog;
    auto* port = qobject_cast<DropDownComboBox*>(d.control(id::kPortNumber));
    ASSERT_NE(port, nullptr);
    QLineEdit* edit = port->lineEdit();
    port->setCurrentIndex(port->findText(QString::fromStdString(longest)));
    for (Qt::FocusReason reason : {Qt::TabFocusReason, Qt::ActiveWindowFocusReason}) {
        edit->end(false);
        QFocusEvent focusIn(QEvent::FocusIn, reason);
        QApplication::sendEvent(port, &focusIn);
        EXPECT_EQ(edit->cursorPosition(), 0) << reason;
        // Tabbing in still selects the entry, so typing replaces it.
        if (reason == Qt::TabFocusReason) {
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
    }
    EXPECT_EQ(port->view()->minimumWidth(), port->popupWidth());
    EXPECT_GE(port->popupWidth(),
              port->view()->fontMetrics().horizontalAdvance(QString::fromStdString(longest)));
    EXPECT_GE(port->popupWidth(), 160);
}

// The closed box shows what a user recognises, the device; the tip has it all.
TEST(MainDialog, PortBoxShowsTheDeviceNameAndTheWholeEntryInItsTip) {
    const std::string sim = "/dev/pts/1 #chipsim-KT470xP-30131-0";
    Window w({sim, "/dev/ttyUSB0 #ftdi_sio"});
    MainDialog& d = *w.dialog;
    auto* port = qobject_cast<DropDownComboBox*>(d.control(id::kPortNumber));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->itemText(0).toStdString(), sim);
    EXPECT_EQ(port->lineEdit()->text(), "/dev/pts/1");
    EXPECT_EQ(port->toolTip().toStdString(), sim);
    EXPECT_EQ(d.selectedListIndex(id::kPortNumber), 0);
    // Picked from the dropped list, or by a program: the same.
    port->setCurrentIndex(1);
    EXPECT_EQ(port->lineEdit()->text(), "/dev/ttyUSB0");
    EXPECT_EQ(port->toolTip(), "/dev/ttyUSB0 #ftdi_sio");
    EXPECT_EQ(d.selectedListIndex(id::kPortNumber), 1);
    // Typed text that is neither leaves the list without a selection.
    port->lineEdit()->setText("/dev/ttyUSB9");
    EXPECT_EQ(d.selectedListIndex(id::kPortNumber), -1);
}

TEST(MainDialog, DtrToolTipAfterItsDelayBlueOnWhite) {
    Window w;
    QWidget* dtr = w.dialog->control(id::kDtr);
    ToolTip* tip = w.dialog->dtrToolTip();
    EXPECT_EQ(tip->text(), QStringLiteral("USB to TTL module must have DTR flow control"));
    EXPECT_EQ(tip->delayTime(), 400);
    EXPECT_EQ(tip->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(tip->palette().color(QPalette::Window), QColor(255, 255, 255));

    QElapsedTimer hover;
    hover.start();
    QEnterEvent enter(QPointF(5, 5), dtr->mapToGlobal(QPointF(5, 5)),
                      dtr->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(dtr, &enter);
    ASSERT_TRUE(waitUntil([&] { return tip->isVisible(); }, 5000));
    EXPECT_GE(hover.elapsed(), 350);  // not before its delay

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(dtr, &leave);
    EXPECT_FALSE(tip->isVisible());
}

TEST(MainDialog, StatusBoxShowsLineEndsOnceAndScrollsToTheEnd) {
    Window w;
    MainWindowModel& model = w.dialog->model();
    QPlainTextEdit* status = w.dialog->statusPage()->statusEdit();

    model.appendLog("1: Erasing .................... ");
    EXPECT_FALSE(status->toPlainText().contains("Erasing"));  // not before Show
    for (int i = 0; i < 200; ++i) model.appendLog("OK! \r\n");
    model.showLog();
    const QString text = status->toPlainText();
    EXPECT_TRUE(text.contains("1: Erasing .................... OK! \nOK! \n"));
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_EQ(status->document()->blockCount(), 1 + 200 + 1);
    QScrollBar* bar = status->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A last line wrapped over several rows still ends in view.
    model.appendLog(std::string(400, 'W') + " end");
    model.showLog();
    QTextCursor end(status->document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(status->viewport()->rect().contains(status->cursorRect(end)));

    model.statusLog().Replace("Disconnecting ");
    EXPECT_EQ(status->toPlainText(), QStringLiteral("Disconnecting "));
    EXPECT_EQ(bar->value(), 0);
}

// Lines written while another page is in front: back on the Status Area the
// last one is in view.
TEST(MainDialog, StatusBoxKeepsItsEndAfterAnotherPage) {
    Window w;
    auto* tab = qobject_cast<QTabWidget*>(w.dialog->control(id::kTab));
    QScrollBar* bar = w.dialog->statusPage()->statusEdit()->verticalScrollBar();
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        tab->setCurrentIndex(page);
        for (int i = 0; i < 100; ++i) w.dialog->model().appendLog("OK! \r\n");
        w.dialog->model().showLog();
        tab->setCurrentIndex(0);
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
            << bar->value() << " of " << bar->maximum();
    }
}

TEST(MainDialog, ClearWindowShownWhileTheLogHasFocus) {
    Window w;
    MainDialog& d = *w.dialog;
    QApplication::setActiveWindow(&d);
    QWidget* clear = d.control(id::kClearWindow);
    QPlainTextEdit* status = d.statusPage()->statusEdit();

    status->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return clear->isVisible(); }));
    d.control(id::kCodePath)->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return !clear->isVisible(); }));

    status->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return clear->isVisible(); }));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(status->toPlainText(), QString());
    d.model().appendLog("after\r\n");
    d.model().showLog();
    EXPECT_EQ(status->toPlainText(), QStringLiteral("after\n"));
}

TEST(MainDialog, McuChangeRefillsBaudAndKeepsATypedPath) {
    Window w;
    MainDialog& d = *w.dialog;
    auto* path = qobject_cast<QLineEdit*>(d.control(id::kCodePath));
    QTest::keyClicks(path, "/tmp/typed.hex");
    auto* mcu = qobject_cast<QComboBox*>(d.control(id::kMcuType));
    auto* eeprom = qobject_cast<QCheckBox*>(d.control(id::kEepromCheck));
    eeprom->setChecked(true);

    mcu->setCurrentIndex(mcu->findText("RV610W"));
    emit mcu->activated(mcu->currentIndex());

    EXPECT_EQ(path->text(), QStringLiteral("/tmp/typed.hex"));
    auto* baud = qobject_cast<QComboBox*>(d.control(id::kBaudRate));
    EXPECT_EQ(itemsOf(baud), (QStringList{"115200", "512000"}));
    EXPECT_EQ(baud->currentText(), QStringLiteral("115200"));
    EXPECT_TRUE(eeprom->isEnabled());
    EXPECT_FALSE(eeprom->isChecked());
    EXPECT_EQ(w.dialog->model().chipType(), "RV610W");
}

TEST(MainDialog, TypedTextLeavesAListWithoutSelection) {
    Window w;
    auto* baud = qobject_cast<QComboBox*>(w.dialog->control(id::kBaudRate));
    EXPECT_EQ(w.dialog->selectedListIndex(id::kBaudRate), 6);
    baud->setEditText("12345");
    EXPECT_EQ(w.dialog->selectedListIndex(id::kBaudRate), -1);
}

TEST(MainDialog, ProgressBarTakesThirtyTwoBitValues) {
    Window w;
    auto* bar = qobject_cast<QProgressBar*>(w.dialog->control(id::kProgress));
    w.dialog->setProgressRange(0, 1u << 20);  // a 1 MiB image, beyond 16 bits
    w.dialog->setProgressPos(0x90000);
    EXPECT_EQ(bar->maximum(), 1 << 20);
    EXPECT_EQ(bar->value(), 0x90000);
    w.dialog->setProgressRange(0, 0xFFFFFFFFu);
    w.dialog->setProgressPos(0x80000000u);
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 1e-6);
}

TEST(MainDialog, MessageBoxIsModalWithCaptionOkOnlyNoIcon) {
    Window w;
    QString caption, text;
    int icon = -1;
    QMessageBox::StandardButtons buttons;
    acceptNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
    });
    w.dialog->messageBox("Failed to list COM ports!");
    EXPECT_EQ(caption, QStringLiteral("VESK_BootTool"));
    EXPECT_EQ(text, QStringLiteral("Failed to list COM ports!"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QMessageBox::Ok);
}

TEST(MainDialog, AboutBoxFromItsMenuEntryAndAltA) {
    Window w;
    MainDialog& d = *w.dialog;
    EXPECT_EQ(d.aboutAction()->text(), QString::fromUtf8("关于 VESK_BootTool(&A)..."));
    EXPECT_EQ(d.aboutAction()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));

    QStringList labels;
    QString caption;
    acceptNextModal([&](QWidget* modal) {
        caption = modal->windowTitle();
        for (auto* label : modal->findChildren<QLabel*>()) labels << label->text();
        for (auto* button : modal->findChildren<QPushButton*>()) labels << button->text();
    });
    d.aboutAction()->trigger();
    EXPECT_EQ(caption, QString::fromUtf8("关于 VESK_BootTool"));
    EXPECT_TRUE(labels.contains(QString::fromUtf8("VESK_BootTool，1.7 版")));
    EXPECT_TRUE(labels.contains(QString::fromUtf8("确定")));
}

// Window managers without a window menu (twm) still give a visible way in.
TEST(MainDialog, AboutBoxFromTheLinkAtTheBottomEdge) {
    Window w;
    MainDialog& d = *w.dialog;
    QLabel* link = d.aboutLink();
    EXPECT_TRUE(link->isVisible());
    EXPECT_TRUE(d.rect().contains(link->geometry()));
    EXPECT_TRUE(link->text().contains("About VESK_BootTool"));
    QString caption;
    acceptNextModal([&](QWidget* modal) { caption = modal->windowTitle(); });
    emit link->linkActivated("about");
    EXPECT_EQ(caption, QString::fromUtf8("关于 VESK_BootTool"));
}

// While the Production Area's line runs the main page says why its
// operations are grey, at the bottom edge and on each button.
TEST(MainDialog, SaysWhyTheOperationsAreOffWhileTheLineRuns) {
    Window w;
    MainDialog& d = *w.dialog;
    EXPECT_FALSE(d.productionNote()->isVisible());
    emit d.productionPage()->runningChanged(true);
    EXPECT_TRUE(d.productionNote()->isVisible());
    EXPECT_EQ(d.productionNote()->text().toStdString(), app::msg::kOperationsOffWhileLineRuns);
    for (int id : kLockedWhileProductionRuns) {
        EXPECT_FALSE(d.control(id)->isEnabled()) << id;
        EXPECT_EQ(d.control(id)->toolTip().toStdString(), app::msg::kOperationsOffWhileLineRuns)
            << id;
    }
    emit d.productionPage()->runningChanged(false);
    EXPECT_FALSE(d.productionNote()->isVisible());
    EXPECT_TRUE(d.control(id::kErase)->toolTip().isEmpty());
}

// A worker's calls run on the GUI thread, in order, and it waits for each.
TEST(MainDialog, WorkerCallsRunOnTheGuiThread) {
    Window w;
    MainDialog& d = *w.dialog;
    QWidget* close = d.control(id::kClose);

    struct ThreadSpy : QObject {
        QThread* seen = nullptr;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::EnabledChange) seen = QThread::currentThread();
            return false;
        }
    } spy;
    close->installEventFilter(&spy);

    std::atomic<bool> done{false};
    BoundValues read;
    std::thread worker([&] {
        d.enableControl(id::kClose, true);
        d.model().appendLog("    Connect OK! \r\n");
        d.model().showLog();
        read = d.readControls();
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(close->isEnabled());
    EXPECT_EQ(spy.seen, QThread::currentThread());
    EXPECT_EQ(read.code, 1);
    ASSERT_TRUE(waitUntil([&] {
        return d.statusPage()->statusEdit()->toPlainText().endsWith("    Connect OK! \n");
    }));
}

// A worker unticks one box and leaves what the user typed or ticked.
TEST(MainDialog, WorkerSetsOneCheckBoxAlone) {
    Window w;
    MainDialog& d = *w.dialog;
    auto* dtr = qobject_cast<QCheckBox*>(d.control(id::kDtr));
    auto* path = qobject_cast<QLineEdit*>(d.control(id::kCodePath));
    dtr->setChecked(true);
    QTest::keyClicks(path, "/tmp/typed.hex");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        d.setControlChecked(id::kDtr, false);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_FALSE(dtr->isChecked());
    EXPECT_EQ(path->text(), QStringLiteral("/tmp/typed.hex"));
    EXPECT_TRUE(qobject_cast<QCheckBox*>(d.control(id::kCodeCheck))->isChecked());
}

// Closing the window lets a waiting worker go; what it asks afterwards is
// answered at once and touches nothing.
TEST(MainDialog, WorkerAfterCloseDoesNotHangOrCrash) {
    Window w;
    MainDialog& d = *w.dialog;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            d.enableControl(id::kErase, calls % 2 == 0);
            d.model().appendLog("x\r\n");
            d.model().showLog();
            ++calls;
        }
        d.messageBox("after close");  // must not wait for anyone
    });
    ASSERT_TRUE(waitUntil([&] { return calls > 20; }));
    d.close();
    int after = calls;
    ASSERT_TRUE(waitUntil([&] { return calls > after + 100; }));
    stop = true;
    worker.join();
}

}  // namespace
}  // namespace vesk::gui

namespace vesk::gui {
namespace {

// Dialogs shown while skinning is on take the skin; a dialog shown while it
// is suspended (a file dialog) keeps the plain look, and skinning is on
// again after every way out of the suspension.
TEST(Skin, OffAroundFileDialogsOnOtherwise) {
    Skin& skin = Skin::instance();
    ASSERT_TRUE(skin.autoSkinOn());
    ASSERT_FALSE(skin.styleSheet().isEmpty());

    QDialog skinned;
    skinned.show();
    EXPECT_EQ(skinned.styleSheet(), skin.styleSheet());

    QDialog plain;
    try {
        Skin::Suspended plainLook;
        EXPECT_FALSE(skin.autoSkinOn());
        plain.show();
        throw std::runtime_error("the chosen file is refused");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(plain.styleSheet().isEmpty());
    EXPECT_TRUE(skin.autoSkinOn());
}

// The two file buttons offer ELF and S-record files as their dialog's second
// entry and load what is chosen there: the code image from an .elf file,
// the data image from an .s19 file.
TEST(MainDialog, FileDialogsChooseElfAndSrecFiles) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8};
    image::testing::ElfPlan plan;
    plan.entry = 0x8000;
    plan.segments = {{0x8000, code}, {0x20000000, {}, 0x100}};
    const QString elf = folder.filePath("fw.elf");
    QFile elfFile(elf);
    ASSERT_TRUE(elfFile.open(QIODevice::WriteOnly));
    elfFile.write(QByteArray::fromStdString(image::testing::BuildElf(plan)));
    elfFile.close();
    image::FirmwareImage data;
    data.startAddress = 0x8A00;
    data.size = 4;
    std::copy(code.begin(), code.begin() + 4, data.bytes.begin());
    const QString s19 = folder.filePath("data.s19");
    std::string refusal;
    QFile s19File(s19);
    ASSERT_TRUE(s19File.open(QIODevice::WriteOnly));
    s19File.write(QByteArray::fromStdString(*image::ImageFileText(
        data, image::OutputFormatFor("data.s19"), false, "data.s19", refusal)));
    s19File.close();

    Window w;
    MainDialog& d = *w.dialog;
    d.model().setImageLogFolder(folder.filePath("log").toStdString());
    auto chooseNext = [](const QString& file) {
        acceptNextModal([file](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            const QStringList filters = dialog->nameFilters();
            ASSERT_EQ(filters.size(), 3);
            EXPECT_TRUE(filters[1].startsWith("ELF and S-record Files("))
                << filters[1].toStdString();
            dialog->selectNameFilter(filters[1]);
            // The dialog leaves its name box alone while that box has the
            // focus, and the box gets it at a moment of the toolkit's choosing.
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            dialog->selectFile(file);
        });
    };
    chooseNext(elf);
    qobject_cast<QPushButton*>(d.control(id::kCodeFile))->click();
    EXPECT_EQ(qobject_cast<QLineEdit*>(d.control(id::kCodePath))->text(), elf);
    EXPECT_EQ(qobject_cast<QLabel*>(d.control(id::kCodeCrc))->text().toStdString(),
              image::CrcText(image::ImageCrc16(code)));

    qobject_cast<QCheckBox*>(d.control(id::kDataCheck))->click();
    chooseNext(s19);
    qobject_cast<QPushButton*>(d.control(id::kDataFile))->click();
    EXPECT_EQ(qobject_cast<QLineEdit*>(d.control(id::kDataPath))->text(), s19);
    EXPECT_EQ(qobject_cast<QLabel*>(d.control(id::kDataCrc))->text().toStdString(),
              image::CrcText(image::ImageCrc16(std::span(code).first(4))));
}

// A simulated port registering itself reaches OnDeviceChange through the
// watcher's descriptor: the Port Number list is read again.
TEST(MainDialog, DeviceArrivalRefreshesThePortList) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<std::string> ports{"/dev/ttyUSB0 #ftdi_sio"};
    boot::Session session(std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics());
    MainDialog dialog(session, [&ports] { return ports; });
    dialog.initialise();
    link::HotplugWatcher watcher(folder.path().toStdString(), false);
    ASSERT_GE(watcher.fd(), 0);
    dialog.watchDevices(watcher);

    ports.push_back("/dev/pts/7 #chipsim");
    ASSERT_TRUE(QFile::link("/dev/null", folder.filePath("chipsim")));
    auto* list = qobject_cast<QComboBox*>(dialog.control(id::kPortNumber));
    EXPECT_TRUE(waitUntil([&] { return list->count() == 2; }));
    // The entry chosen before stays chosen, wherever the sorted list puts it.
    ASSERT_GE(list->currentIndex(), 0);
    EXPECT_EQ(list->itemText(list->currentIndex()).toStdString(), ports[0]);
}

}  // namespace
}  // namespace vesk::gui
