// The Qt window over a connected in-process chip: Auto Download refusing its
// files leaves a chip programmed before as it was, and closing the window
// during a download asks first and then stops at the next block.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "gui/main_dialog.h"
#include "gui/status_page.h"
#include "qt_env.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "tests/quiet_sink.h"

namespace vesk::gui {
namespace {

using namespace app;
using testing::acceptNextModal;
using testing::waitUntil;
namespace fs = std::filesystem;

// Gives each test a new simulated chip, a session over it and a visible dialog that has already
// connected. The tests act through the dialog's own controls, then judge the result from the
// status log, the session's link and connection, and the chip's flash and received frames. The
// reply to a message box has to be arranged before the click or close that raises it. Operations
// outlast the click that starts them, so a test waits for a visible effect or for Idle before its
// next step.
class DialogOperations : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_gui_ops_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        sim::ChipConfig config;
        config.chipType = "KT470xP";
        chip_ = std::make_unique<sim::ChipSim>(config);
        // Paced: a download lasts long enough to be interrupted.
        session_ = std::make_unique<boot::Session>(
            std::make_unique<sim::SimDevice>(*chip_, sim::SimDevice::Options{true, "sim"}), sink_);
        dialog_ = std::make_unique<MainDialog>(
            *session_, [] { return std::vector<std::string>{"sim #simdriver"}; });
        dialog_->initialise();
        dialog_->show();
        auto* mcu = qobject_cast<QComboBox*>(dialog_->control(id::kMcuType));
        mcu->setCurrentIndex(mcu->findText("KT470xP"));
        // Qt emits activated only for a choice made by the user, so setting the index from code
        // needs the signal sent by hand.
        emit mcu->activated(mcu->currentIndex());
        Click(id::kOpen);
        // A fatal failure here keeps the test body from running against an unconnected window.
        ASSERT_TRUE(Idle(10000));
    }
    void TearDown() override {
        // The dialog goes first, while the session and chip it works with still exist; those
        // follow with the fixture's members.
        dialog_.reset();
        fs::remove_all(dir_);
    }

    // The connection ended its attempt or step and is free again.
    bool Idle(int limitMs = 5000) {
        return waitUntil(
            [&] {
                // Both halves are needed: the button can come on while the worker still holds the
                // connection.
                return dialog_->control(id::kDownload)->isEnabled() && !session_->connection.held();
            },
            limitMs);
    }
    // A disabled button ignores the click, so callers first wait until the control is enabled.
    void Click(int id) {
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog_->control(id)), Qt::LeftButton);
    }
    QString Log() const { return dialog_->statusPage()->statusEdit()->toPlainText(); }
    fs::path WriteBin(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed out.
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
        return dir_ / name;
    }
    void SetCodePath(const std::string& path) {
        qobject_cast<QLineEdit*>(dialog_->control(id::kCodePath))
            ->setText(QString::fromStdString(path));
    }
    // The next box's text; it is answered with `answer`.
    void AnswerNextBox(QString& text, QMessageBox::StandardButton answer = QMessageBox::Ok) {
        // The handler runs later, so text is held by reference and must outlive the box. Another
        // kind of modal leaves it empty. Only an answer other than Ok is clicked here.
        acceptNextModal([&text, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            text = box->text();
            if (answer != QMessageBox::Ok) box->button(answer)->click();
        });
    }

    fs::path dir_;
    test_support::QuietSink sink_;
    // Members are destroyed in reverse order: the session goes before the chip its device was
    // built on, and the sink outlives both.
    std::unique_ptr<sim::ChipSim> chip_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainDialog> dialog_;
};

TEST_F(DialogOperations, ARefusedCodeFileLeavesTheChipAsItWas) {
    const std::vector<uint8_t> programmed(300, 0x5A);
    SetCodePath(WriteBin("fw.bin", programmed).string());
    Click(id::kDownload);
    ASSERT_TRUE(waitUntil([&] { return Log().contains("Code OK!"); }));
    ASSERT_TRUE(Idle());
    // Confirms the baseline; without it the later comparisons would prove nothing about a chip
    // programmed before.
    ASSERT_EQ(chip_->flash().bytes, programmed);
    // The record announces 0x10, that is 16, data bytes but ends after its type field, so the
    // reader has to refuse it.
    std::ofstream(dir_ / "bad.hex") << ":10000000\n";

    const struct {
        const char* name;
        std::string path;
        std::string_view box;  // empty: the reader's own
    } cases[] = {
        {"NoFile", "", boot::msg::kSelectCodeFile},
        {"ReaderRefuses", (dir_ / "bad.hex").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Idle());
        ASSERT_TRUE(dialog_->control(id::kAutoDownload)->isEnabled());
        SetCodePath(c.path);
        QString box;
        AnswerNextBox(box);
        Click(id::kAutoDownload);
        ASSERT_TRUE(waitUntil([&] { return !box.isEmpty(); }));
        // The reader words its own refusal, so for that case it is enough that some box appeared.
        if (!c.box.empty()) {
            EXPECT_EQ(box.toStdString(), c.box);
        }
        EXPECT_FALSE(Log().contains("Erasing")) << Log().toStdString();
        EXPECT_EQ(chip_->flash().bytes, programmed);
        // Checks the commands the chip received as well as its contents: the refusal has to come
        // before any erase is sent.
        for (const auto& frame : chip_->frames()) EXPECT_NE(frame.command, boot::CMD_ERASE);
    }
}

// Escape never closes the window; the close box asks while a download runs:
// No goes on writing, Yes stops at the next block with the port closed.
TEST_F(DialogOperations, ClosingDuringADownloadAsksFirst) {
    SetCodePath(WriteBin("fw.bin", std::vector<uint8_t>(32768, 0x33)).string());
    auto* bar = qobject_cast<QProgressBar*>(dialog_->control(id::kProgress));
    Click(id::kDownload);
    // Waits for real progress, so that the key press and the close below meet a running download.
    ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; }));

    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog_->isVisible());

    QString question;
    AnswerNextBox(question, QMessageBox::No);
    // close() returns false when the window refuses the close event, which is how No shows up
    // here.
    EXPECT_FALSE(dialog_->close());
    EXPECT_EQ(question.toStdString(), msg::kCloseStopsOperation);
    EXPECT_TRUE(dialog_->isVisible());
    // Read after the No, so a higher value later can only come from writing that went on.
    const int reached = bar->value();
    ASSERT_TRUE(waitUntil([&] { return bar->value() > reached; }));

    // Emptied so that the second comparison cannot pass on the text of the first box.
    question.clear();
    AnswerNextBox(question, QMessageBox::Yes);
    EXPECT_TRUE(dialog_->close());
    EXPECT_EQ(question.toStdString(), msg::kCloseStopsOperation);
    EXPECT_FALSE(dialog_->isVisible());
    // Nothing waits between close() and these checks: the port must be closed and the connection
    // free by the time it returns.
    EXPECT_FALSE(session_->link.isOpen());
    EXPECT_FALSE(session_->connection.held());
    EXPECT_FALSE(chip_->infoBlock());
    // The success line must be missing, which shows the download was cut short and did not just
    // finish before the close.
    EXPECT_FALSE(Log().contains("Code OK!"));
}

}  // namespace
}  // namespace vesk::gui
