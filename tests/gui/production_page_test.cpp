// The Production Area page over simulated chips on ptys that appear while
// the line runs: tiles, serial numbers, records, counters, Stop, and the
// main page's locks. Ports come from a private virtual-port folder, so no
// other simulator on the machine joins in.

#include "gui/production_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "app/control_states.h"
#include "gui/main_dialog.h"
#include "link/posix_serial_device.h"
#include "production/store.h"
#include "qt_env.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"
#include "tests/sim_port_folder.h"

namespace vesk::gui {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

constexpr int kChipMs = 20000;  // generous: the machine may be busy

class ProductionPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A 4 KiB code image: 18 blocks on the wire.
        std::ofstream(dir_ / "fw.bin", std::ios::binary)
            << std::string(4096, '\x5A').replace(0, 4, "VESK");
        std::ofstream(dir_ / "line.toml") << "station = \"gui-line\"\n"
                                             "chip = \"KT470xP\"\n"
                                             "baud = 115200\n"
                                             "code = \"fw.bin\"\n"
                                             "timeout = 5\n"
                                             "ports-from-list = true\n"
                                             "[serial]\n"
                                             "at = 0x1800\n"
                                             "bytes = 4\n"
                                             "pool = \"gui\"\n"
                                             "start = 5000\n";
        dialog_ = std::make_unique<MainDialog>(session_, [this] { return folder_.entries(); });
        // No port is there yet: the window says so once.
        testing::acceptNextModal();
        dialog_->initialise();
        dialog_->show();
        page_ = dialog_->productionPage();
        page_->setPortWatch(folder_.watch());
    }
    void TearDown() override {
        dialog_.reset();  // before the folder's chips stop
    }

    // A chip plugged in: it appears in the folder the page watches.
    sim::PtyServer& plugIn(const std::string& name, sim::ChipConfig config = {}) {
        return folder_.plugIn(name, config);
    }

    void openJobAndStart() {
        auto* tab = qobject_cast<QTabWidget*>(dialog_->control(app::id::kTab));
        tab->setCurrentWidget(page_);
        page_->openJob(QString::fromStdString((dir_ / "line.toml").string()));
        ASSERT_TRUE(waitUntil([&] { return page_->jobLoaded() && !page_->loading(); }))
            << page_->jobError()->text().toStdString();
        ASSERT_TRUE(page_->startButton()->isEnabled());
        QTest::mouseClick(page_->startButton(), Qt::LeftButton);
        ASSERT_TRUE(page_->running());
    }

    // A finished chip's state can be painted a moment before its result line.
    bool tileFinished(size_t index, const QString& state) {
        return page_->tiles().size() > index && page_->tiles()[index]->stateText() == state &&
               !page_->tiles()[index]->resultText().isEmpty();
    }

    void stopAndWait() {
        QTest::mouseClick(page_->stopButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !page_->running(); }, kChipMs));
    }

    // The single-chip page's Open on a simulated chip's port, and the box it
    // shows (none when it opens the port).
    QString tryOpen(const sim::PtyServer& server, const std::string& name, bool box = true) {
        dialog_->model().OnPortDropDown();
        auto* port = qobject_cast<QComboBox*>(dialog_->control(app::id::kPortNumber));
        port->setCurrentIndex(
            port->findText(QString::fromStdString(server.devicePath() + " #" + name)));
        EXPECT_GE(port->currentIndex(), 0);
        auto* mcu = qobject_cast<QComboBox*>(dialog_->control(app::id::kMcuType));
        mcu->setCurrentIndex(mcu->findText("KT470xP"));
        emit mcu->activated(mcu->currentIndex());
        QString refusal;
        if (box) {
            testing::acceptNextModal([&](QWidget* shown) {
                if (auto* m = qobject_cast<QMessageBox*>(shown)) refusal = m->text();
            });
        }
        dialog_->model().OnOpen();
        return refusal;
    }

    std::vector<production::ChipRecord> records() {
        auto opened = production::OpenStore((dir_ / "vesk-production.db").string());
        EXPECT_TRUE(opened.store) << opened.error;
        if (!opened.store) return {};
        return opened.store->list("").records;
    }

    test_support::SimPortFolder folder_{"vesk_production_page"};
    const fs::path& dir_ = folder_.dir();
    boot::Session session_{std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics()};
    std::unique_ptr<MainDialog> dialog_;
    ProductionPage* page_ = nullptr;
};

TEST_F(ProductionPageTest, ChipsAppearingOneAfterAnotherGoGreenWithConsecutiveNumbers) {
    openJobAndStart();
    // The page has the room of the whole window.
    const QWidget* tab = dialog_->control(app::id::kTab);
    EXPECT_GE(tab->width(), dialog_->width() - 12);
    EXPECT_GE(tab->height(), dialog_->height() - 12);
    // The single-chip page's operations stay off while the line runs, also
    // for a connected chip.
    app::WindowSituation connected = dialog_->model().situation();
    EXPECT_TRUE(connected.productionRunning);
    connected.connection = boot::ConnectionState::Connected;
    for (int id : app::kLockedWhileProductionRuns) {
        EXPECT_FALSE(dialog_->control(id)->isEnabled()) << id;
        EXPECT_FALSE(app::ControlEnabled(connected, id)) << id;
    }
    EXPECT_FALSE(page_->openJobButton()->isEnabled());

    for (size_t i = 0; i < 4; ++i) {
        plugIn("line-" + std::to_string(i));
        ASSERT_TRUE(waitUntil([&] { return tileFinished(i, "ok"); }, kChipMs))
            << i << ": "
            << (page_->tiles().size() > i ? page_->tiles()[i]->resultText().toStdString()
                                          : std::string("no tile"));
    }
    ASSERT_EQ(page_->tiles().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const ProductionTile* tile = page_->tiles()[i];
        EXPECT_EQ(tile->portText().toStdString(), folder_.server(i).devicePath());
        EXPECT_EQ(tile->tone(), app::TileTone::Ok);
        EXPECT_EQ(tile->progress(), 100);
        EXPECT_EQ(tile->serialText(), QStringLiteral("#%1").arg(5000 + i));
        EXPECT_TRUE(tile->resultText().startsWith("last: ok")) << tile->resultText().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return page_->runCounters()->text().startsWith("ok 4 "); }));
    EXPECT_EQ(page_->runCounters()->text(), "ok 4   failed 0   yield 100.0 %");
    EXPECT_EQ(page_->dayCounters()->text(), "ok 4   failed 0   yield 100.0 %");
    EXPECT_TRUE(page_->serialLine()->text().endsWith("next 5004"))
        << page_->serialLine()->text().toStdString();

    const auto recs = records();
    ASSERT_EQ(recs.size(), 4u);
    std::set<uint64_t> numbers;
    for (const auto& r : recs) {
        EXPECT_EQ(r.result, "ok");
        EXPECT_EQ(r.station, "gui-line");
        numbers.insert(r.serialNumber.value_or(0));
    }
    EXPECT_EQ(numbers, (std::set<uint64_t>{5000, 5001, 5002, 5003}));

    stopAndWait();
    connected = dialog_->model().situation();
    EXPECT_FALSE(connected.productionRunning);
    connected.connection = boot::ConnectionState::Connected;
    EXPECT_TRUE(app::ControlEnabled(connected, app::id::kErase));
    EXPECT_TRUE(page_->openJobButton()->isEnabled());
}

TEST_F(ProductionPageTest, FaultedChipTurnsRedWithItsReasonAndSpendsItsNumber) {
    openJobAndStart();
    EXPECT_EQ(page_->lineHint()->text().toStdString(), app::msg::kHintPlugBoardsIn);
    // Frame 1 asks the identity, 2 erases, 3 is the first block: refused.
    sim::ChipConfig faulty;
    faulty.faults = {{sim::Fault::Kind::Status, 3, 0x01}};
    sim::PtyServer& server = plugIn("faulty", faulty);
    ASSERT_TRUE(waitUntil([&] { return tileFinished(0, "failed"); }, kChipMs));
    const ProductionTile* red = page_->tiles()[0];
    EXPECT_EQ(red->tone(), app::TileTone::Failed);
    EXPECT_EQ(red->serialText(), "#5000");
    // The command line's reason for the same refusal, and what to do now.
    const QString reason =
        "The chip refused the block write at 0x00000000: reply code 0xD7, status 0x01.";
    EXPECT_TRUE(red->resultText().startsWith("last: failed: " + reason))
        << red->resultText().toStdString();
    EXPECT_EQ(red->hintText().toStdString(), app::msg::kHintTakeBoardOut);
    EXPECT_EQ(page_->lineHint()->text(), "");
    // The failed board is still in: Open on the main page is refused.
    EXPECT_EQ(tryOpen(server, "faulty").toStdString(), app::msg::kPortHeldByProduction);
    EXPECT_FALSE(session_.link.isOpen());

    plugIn("good");
    ASSERT_TRUE(waitUntil([&] { return tileFinished(1, "ok"); }, kChipMs));
    EXPECT_EQ(page_->tiles()[1]->serialText(), "#5001");
    ASSERT_TRUE(waitUntil([&] { return page_->runCounters()->text().startsWith("ok 1 "); }));
    EXPECT_EQ(page_->runCounters()->text(), "ok 1   failed 1   yield 50.0 %");

    const auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].result, "failed");
    EXPECT_EQ(recs[0].serialNumber, 5000u);
    EXPECT_EQ(recs[0].failedStep, "write");
    EXPECT_EQ(recs[0].reason, reason.toStdString());
    EXPECT_EQ(recs[1].result, "ok");
    stopAndWait();
    // Nothing claims the line still runs.
    EXPECT_EQ(page_->lineHint()->text().toStdString(), app::msg::kHintLineStopped);
    for (const ProductionTile* tile : page_->tiles()) {
        EXPECT_EQ(tile->stateText(), "stopped");
        EXPECT_EQ(tile->tone(), app::TileTone::Neutral);
        EXPECT_EQ(tile->hintText(), "");
    }
    tryOpen(server, "faulty", false);
    EXPECT_TRUE(session_.link.isOpen());
    dialog_->model().OnClose();
}

TEST_F(ProductionPageTest, StopInTheMiddleOfADownloadEndsTheTileStoppedAndClosesItsPort) {
    openJobAndStart();
    // Blocks 3 to 6 (frames 5 to 8) are answered 1.5 s late each: time to
    // press Stop while the download is under way.
    sim::ChipConfig slow;
    for (uint32_t frame = 5; frame <= 8; ++frame)
        slow.faults.push_back({sim::Fault::Kind::Delay, frame, 1500});
    sim::PtyServer& server = plugIn("slow", slow);
    ASSERT_TRUE(waitUntil(
        [&] { return page_->tiles().size() == 1 && page_->tiles()[0]->progress() > 0; }, kChipMs));
    ASSERT_TRUE(page_->holds(server.devicePath()));

    // The single-chip page will not open the port the tile holds.
    EXPECT_EQ(tryOpen(server, "slow").toStdString(), app::msg::kPortHeldByProduction);
    EXPECT_FALSE(session_.link.isOpen());

    stopAndWait();
    ASSERT_EQ(page_->tiles().size(), 1u);
    const ProductionTile* tile = page_->tiles()[0];
    // The line is stopped; the tile's last result says how its chip ended.
    EXPECT_EQ(tile->stateText(), "stopped");
    EXPECT_EQ(tile->tone(), app::TileTone::Neutral);
    EXPECT_TRUE(tile->resultText().startsWith("last: failed: stopped"))
        << tile->resultText().toStdString();
    EXPECT_FALSE(page_->holds(server.devicePath()));
    // Closed: an exclusive open succeeds now.
    link::PosixSerialDevice device;
    EXPECT_EQ(device.open(server.devicePath(), 115200), 0);
    device.close();

    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].result, "stopped");
    EXPECT_EQ(recs[0].failedStep, "write");
    EXPECT_EQ(recs[0].serialNumber, 5000u);
}

}  // namespace
}  // namespace vesk::gui
