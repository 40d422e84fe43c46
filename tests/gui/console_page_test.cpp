// The "Debug Area" page in the real window, under the offscreen platform,
// connected to an in-process simulated chip: a typed frame and a script.

#include "gui/console_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "app/control_ids.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "gui/file_browse_edit.h"
#include "gui/main_dialog.h"
#include "gui/status_page.h"
#include "qt_env.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "tests/quiet_sink.h"

namespace vesk::gui {
namespace {

using namespace app;
using testing::waitUntil;

using test_support::QuietSink;

// The window connected to a KT470x chip on the port "sim", its Debug Area
// page shown.
class ConsolePageGui : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ChipConfig config;
        config.chipType = "KT470x";
        chip_ = std::make_unique<sim::ChipSim>(config);
        // The device works on *chip_ by reference, so chip_ is declared before session_ and
        // outlives it.
        session_ = std::make_unique<boot::Session>(
            std::make_unique<sim::SimDevice>(*chip_, sim::SimDevice::Options{false, "sim"}), sink_);
        dialog_ = std::make_unique<MainDialog>(
            *session_, [] { return std::vector<std::string>{"sim #simdriver"}; });
        dialog_->initialise();
        dialog_->show();
        auto* mcu = qobject_cast<QComboBox*>(dialog_->control(id::kMcuType));
        mcu->setCurrentIndex(mcu->findText("KT470x"));
        // Qt sends activated only for a choice by the user, not for setCurrentIndex, so the test
        // sends it itself.
        emit mcu->activated(mcu->currentIndex());
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog_->control(id::kOpen)), Qt::LeftButton);
        // Connecting goes on after the click. The tests need both an enabled Run button and a free
        // connection, or their first command could meet a busy session.
        ASSERT_TRUE(waitUntil(
            [&] {
                return dialog_->control(id::kRunApp)->isEnabled() && !session_->connection.held();
            },
            10000));
        // Brings the Debug Area to the front; the widgets of a tab that is not current do not
        // count as visible.
        qobject_cast<QTabWidget*>(dialog_->control(id::kTab))->setCurrentIndex(1);
        page_ = dialog_->consolePage();
    }
    // The window goes while the session it refers to still stands. page_ belongs to the window and
    // must not be used afterwards.
    void TearDown() override { dialog_.reset(); }

    template <typename W>
    W* at(int id) {
        // Gives null when the control is of another type than W, and the callers use the result
        // unchecked.
        return qobject_cast<W*>(page_->control(id));
    }
    // The total covers the whole life of the chip, connecting included, so tests compare it with a
    // count taken just before the click.
    size_t framesSent() const { return chip_->frames().size(); }

    QuietSink sink_;
    std::unique_ptr<sim::ChipSim> chip_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainDialog> dialog_;
    ConsolePage* page_ = nullptr;
};

TEST_F(ConsolePageGui, TypedFrameIsSentAndItsReplyShown) {
    auto* tx = at<QPlainTextEdit>(id::kTxText);
    tx->setFocus();
    QTest::keyClicks(tx, "AA D3 00 55");
    EXPECT_EQ(at<QLabel>(id::kTxLength)->text(), "5");
    const size_t before = framesSent();
    QTest::mouseClick(at<QPushButton>(id::kSendCmd), Qt::LeftButton);
    // The frame goes from the page's worker.
    ASSERT_TRUE(waitUntil([&] { return !dialog_->model().console().scriptRunning(); }));
    EXPECT_EQ(framesSent(), before + 1);
    // The reply is shown without spaces and with a line end: ten hex digits, the 5 bytes of the
    // length label.
    EXPECT_EQ(at<QPlainTextEdit>(id::kRxText)->toPlainText(), "AAD3010055\n");
    EXPECT_EQ(at<QLabel>(id::kRxLength)->text(), "5");
    EXPECT_EQ(tx->toPlainText(), "AA D3 00 55");

    QTest::mouseClick(at<QPushButton>(id::kClearData), Qt::LeftButton);
    EXPECT_EQ(at<QPlainTextEdit>(id::kRxText)->toPlainText(), "");
    // Clearing empties the text but leaves the length of the last reply standing.
    EXPECT_EQ(at<QLabel>(id::kRxLength)->text(), "5");
}

// A refusal shows on this page too: the status log is on the other one.
TEST_F(ConsolePageGui, ARefusalShowsOnThisPage) {
    QLabel* notice = page_->noticeLabel();
    EXPECT_TRUE(notice->text().isEmpty());
    {
        // Makes the session busy for this block only, so the click meets a refusal; the notice is
        // awaited after the session is free again.
        boot::BusyScope worker(*session_);
        QTest::mouseClick(at<QPushButton>(id::kSendCmd), Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return !notice->text().isEmpty(); }));
    EXPECT_EQ(notice->text(), QString::fromUtf8(boot::msg::kBusyRefused.data(),
                                                static_cast<int>(boot::msg::kBusyRefused.size()))
                                  .trimmed());
    // True only if the page around it is shown too, which rests on the tab chosen in SetUp.
    EXPECT_TRUE(notice->isVisible());
}

// Text Mode enables the script box; the run's replies, bar and run state
// arrive from its worker while the window stays live.
TEST_F(ConsolePageGui, ScriptRunsFromTheScriptBox) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cmd.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray script = "AA D3 00 55\r\n// again\r\nAA D3 00 55\r\n";
    file.write(script);
    // Closing flushes the script to disk before the run opens it.
    file.close();

    auto* mode = at<QCheckBox>(id::kTextMode);
    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_TRUE(mode->isChecked());
    auto* box = at<FileBrowseEdit>(id::kScriptFile);
    EXPECT_TRUE(box->isEnabled());
    box->setText(path);
    const size_t before = framesSent();
    QTest::mouseClick(at<QPushButton>(id::kSendCmd), Qt::LeftButton);
    QLabel* runState = dialog_->statusPage()->runStateLabel();
    ASSERT_TRUE(waitUntil([&] { return runState->text() == "CMD text send complete!"; }, 10000))
        << runState->text().toStdString();
    // Three lines but two frames: the comment line is not sent.
    EXPECT_EQ(framesSent(), before + 2);
    EXPECT_EQ(at<QPlainTextEdit>(id::kRxText)->toPlainText(), "AAD3010055\nAAD3010055\n");
    auto* bar = qobject_cast<QProgressBar*>(dialog_->control(id::kProgress));
    // The bar counts in units of 16 bytes of script. The lines take 13, 10 and 13 bytes with their
    // line ends, 36 in all, and 36 / 16 gives a maximum of 2.
    EXPECT_EQ(bar->maximum(), script.size() / 16);
    EXPECT_EQ(bar->value(), bar->maximum());

    QTest::mouseClick(mode, Qt::LeftButton);
    EXPECT_FALSE(box->isEnabled());
}

// The script box's button opens one file dialog, the model's, in which
// every file is listed; cancelling leaves the box as it was.
TEST_F(ConsolePageGui, BrowseButtonOpensTheModelsFileDialog) {
    // The box and its button work only in Text Mode, so it is switched on first.
    QTest::mouseClick(at<QCheckBox>(id::kTextMode), Qt::LeftButton);
    auto* box = at<FileBrowseEdit>(id::kScriptFile);
    box->setText("/tmp/kept.txt");
    QStringList filters;
    int dialogs = 0;
    QTimer closer;
    // The dialog is modal and holds up the click below until it closes, so a timer started
    // beforehand has to close it from the dialog's own event loop. Ticks before the dialog is up
    // find no modal widget and do nothing. A second dialog would be closed and counted as well,
    // which the check for exactly 1 would show.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            filters = dialog->nameFilters();
            dialog->reject();
        }
    });
    closer.start(20);
    QTest::mouseClick(box->browseButton(), Qt::LeftButton);
    closer.stop();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(filters, QStringList{"All Files(*.*) (*)"});
    // The path set beforehand shows that a cancelled dialog does not empty the box.
    EXPECT_EQ(box->text(), "/tmp/kept.txt");
}

}  // namespace
}  // namespace vesk::gui
