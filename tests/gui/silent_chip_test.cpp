// The window while the chip keeps it waiting: Erase, Verify and Run App wait
// for their replies on a worker, so the GUI thread's event loop keeps running
// (a timer keeps firing) and Close ends the wait at once.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/control_ids.h"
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
using testing::waitUntil;

using test_support::QuietSink;

struct SilentCase {
    const char* name;
    int button;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentChipGui : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentChipGui, WindowStaysLiveAndCloseEndsTheWait) {
    // The chip answers the connection (frame 1) and never the operation.
    sim::ChipConfig config;
    config.chipType = "KT470xP";
    config.faults = {{sim::Fault::Kind::Drop, 2, 0}};
    sim::ChipSim chip(config);
    QuietSink sink;
    boot::Session session(
        std::make_unique<sim::SimDevice>(chip, sim::SimDevice::Options{true, "sim"}), sink);
    MainDialog dialog(session, [] { return std::vector<std::string>{"sim #simdriver"}; });
    dialog.initialise();
    dialog.show();
    auto* mcu = qobject_cast<QComboBox*>(dialog.control(id::kMcuType));
    mcu->setCurrentIndex(mcu->findText("KT470xP"));
    emit mcu->activated(mcu->currentIndex());
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.control(id::kOpen)), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return dialog.control(id::kRunApp)->isEnabled() && !session.connection.held(); },
        10000));

    // Any box would stop the test: note it and close it.
    int boxes = 0;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++boxes;
            modal->close();
        }
    });
    boxWatch.start(20);
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);

    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.control(GetParam().button)),
                      Qt::LeftButton);
    // The click has returned while the chip still owes its reply.
    EXPECT_TRUE(session.connection.held());
    const int before = ticks;
    ASSERT_TRUE(waitUntil([&] { return ticks >= before + 5; }));
    EXPECT_TRUE(session.connection.held()) << "the wait ended before Close";
    EXPECT_EQ(chip.frames().size(), 2u);

    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.control(id::kClose)), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !session.connection.held(); }));
    EXPECT_EQ(boxes, 0);
    EXPECT_FALSE(session.link.isOpen());
    // The worker's last line reaches the log page through the event loop.
    QPlainTextEdit* log = dialog.statusPage()->statusEdit();
    EXPECT_TRUE(waitUntil([&] {
        return log->toPlainText().endsWith(QStringLiteral("Disconnected ................... \n"));
    })) << log->toPlainText().toStdString();
    EXPECT_TRUE(dialog.control(id::kOpen)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Operations, SilentChipGui,
                         ::testing::Values(SilentCase{"Erase", id::kErase},
                                           SilentCase{"Verify", id::kVerify},
                                           SilentCase{"RunApp", id::kRunApp}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::gui
