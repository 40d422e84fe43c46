// Open and Close from the window against vesk-chipsim on a pty, and a whole
// cycle that leaves the terminal the window was started from clean.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/control_ids.h"
#include "gui/main_dialog.h"
#include "gui/status_page.h"
#include "qt_env.h"
#include "tests/output_capture.h"
#include "tests/sim/chipsim_process.h"

namespace vesk::gui {
namespace {

using namespace app;
using testing::waitUntil;
using testing::Window;

// Each test registers its simulator under its own name, with the process's
// id: ctest runs the tests side by side (and two checkouts may run the suite
// at once), and a second registration of one name fails. The simulator
// runs as its own process, as a user runs it, and unregisters at the end.
class ChipSim {
public:
    explicit ChipSim(const std::string& chip, std::vector<std::string> more = {})
        : name_(std::string("gui-e2e-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(getpid())),
          process_([&] {
              std::vector<std::string> args{"--chip", chip, "--name", name_};
              args.insert(args.end(), more.begin(), more.end());
              return args;
          }()),
          path_(process_.firstLine()) {}
    ~ChipSim() { process_.finish(SIGTERM); }
    const std::string& path() const { return path_; }
    // The entry the Port Number list shows for it.
    std::string entry() const { return path_ + " #" + name_; }

private:
    const std::string name_;
    sim::testing::Chipsim process_;
    std::string path_;
};

TEST(MainDialogOverPty, OpenConnectsAndCloseDisconnects) {
    ChipSim sim("KT470xP");
    ASSERT_FALSE(sim.path().empty()) << "vesk-chipsim printed no port";
    Window w({sim.entry()});
    MainDialog& d = *w.dialog;
    QPlainTextEdit* status = d.statusPage()->statusEdit();

    auto* mcu = qobject_cast<QComboBox*>(d.control(id::kMcuType));
    mcu->setCurrentIndex(mcu->findText("KT470xP"));
    emit mcu->activated(mcu->currentIndex());

    QTest::mouseClick(qobject_cast<QPushButton*>(d.control(id::kOpen)), Qt::LeftButton);
    EXPECT_TRUE(status->toPlainText().contains("0: Connecting ..............\n"))
        << status->toPlainText().toStdString();
    EXPECT_FALSE(d.control(id::kOpen)->isEnabled());
    EXPECT_TRUE(d.control(id::kClose)->isEnabled());
    ASSERT_TRUE(
        waitUntil([&] { return status->toPlainText().contains("    Connect OK! \n"); }, 15000))
        << status->toPlainText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return d.control(id::kRunApp)->isEnabled(); }));
    for (int id : {id::kAutoDownload, id::kErase, id::kDownload, id::kVerify, id::kRunApp}) {
        EXPECT_TRUE(d.control(id)->isEnabled()) << id;
    }
    EXPECT_FALSE(d.control(id::kMcuType)->isEnabled());

    QTest::mouseClick(qobject_cast<QPushButton*>(d.control(id::kClose)), Qt::LeftButton);
    EXPECT_TRUE(status->toPlainText().endsWith("Disconnected ................... \n"));
    EXPECT_TRUE(d.control(id::kOpen)->isEnabled());
    EXPECT_FALSE(d.control(id::kClose)->isEnabled());
    EXPECT_FALSE(w.session.link.isOpen());
}

// Closing the window while the connect worker still probes for a chip that
// waits for a reset: the worker is stopped and joined, nothing hangs.
TEST(MainDialogOverPty, ClosingTheWindowDuringConnectStopsTheWorker) {
    ChipSim sim("KT470xP", {"--needs-reset"});
    ASSERT_FALSE(sim.path().empty());
    Window w({sim.entry()});
    MainDialog& d = *w.dialog;
    auto* mcu = qobject_cast<QComboBox*>(d.control(id::kMcuType));
    mcu->setCurrentIndex(mcu->findText("KT470xP"));
    emit mcu->activated(mcu->currentIndex());
    QTest::mouseClick(qobject_cast<QPushButton*>(d.control(id::kOpen)), Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_TRUE(d.statusPage()->statusEdit()->toPlainText().contains("Please power on or reset"));
    d.close();
    EXPECT_FALSE(w.session.link.isOpen());
}

// Open, Auto Download and Close over a session made as the program makes it
// print nothing: the window shows what it has to say.
TEST(MainDialogOverPty, ANormalCyclePrintsNothing) {
    ChipSim sim("KT470xP");
    ASSERT_FALSE(sim.path().empty());
    const std::filesystem::path code = std::filesystem::temp_directory_path() /
                                       ("vesk_gui_quiet_" + std::to_string(::getpid()) + ".bin");
    std::ofstream(code, std::ios::binary) << std::string(3000, '\x5A');
    test_support::OutputCapture output("vesk_gui_quiet_" + std::to_string(::getpid()));
    ASSERT_TRUE(output.capturing());
    bool downloaded = false;
    std::string log;
    {
        Window w({sim.entry()});
        MainDialog& d = *w.dialog;
        auto click = [&](int id) {
            QTest::mouseClick(qobject_cast<QPushButton*>(d.control(id)), Qt::LeftButton);
        };
        auto* mcu = qobject_cast<QComboBox*>(d.control(id::kMcuType));
        mcu->setCurrentIndex(mcu->findText("KT470xP"));
        emit mcu->activated(mcu->currentIndex());
        click(id::kOpen);
        // The buttons come on before the connect worker lets the connection go.
        if (waitUntil(
                [&] {
                    return d.control(id::kAutoDownload)->isEnabled() &&
                           !w.session.connection.held();
                },
                15000)) {
            qobject_cast<QLineEdit*>(d.control(id::kCodePath))
                ->setText(QString::fromStdString(code.string()));
            click(id::kAutoDownload);
            // The cycle ends with the application running and the port closed.
            downloaded = waitUntil([&] { return d.control(id::kOpen)->isEnabled(); }, 20000);
        }
        log = d.statusPage()->statusEdit()->toPlainText().toStdString();
        click(id::kClose);
        d.close();
    }
    const std::string printed = output.Finish();
    std::filesystem::remove(code);
    EXPECT_TRUE(downloaded);
    EXPECT_NE(log.find("Code OK!"), std::string::npos) << log;
    EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace vesk::gui
