// The Production Area under load, for the README: a screenshot with eight
// chips being written, one failed and two done, then sixteen chips at
// 2000000 baud plugged in at once. Prints how long the GUI thread was busy
// in one go at most (from waking up to going back to wait) in each part, and
// how often the tiles were repainted. Asserts nothing. Run under Xvfb with a
// window manager (screenshots.sh does both):
//   gui_production_tour OUTDIR

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "boot/session.h"
#include "gui/main_dialog.h"
#include "gui/production_page.h"
#include "gui/resources.h"
#include "gui/skin.h"
#include "link/port_enumerator.h"
#include "link/posix_serial_device.h"
#include "tour_env.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::gui::tour;

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_production_tour OUTDIR [laptop]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // On a laptop screen: the pictures only (the line running, then
    // stopped), from a window placed where its growth reaches past the edges.
    const bool laptop = argc > 2 && std::string(argv[2]) == "laptop";
    const QString suffix = laptop ? QStringLiteral("-1366x768") : QString();
    gui::InitResources();

    // A private line: its own port folder, job, image and records.
    const fs::path dir = makeTourDir("production_tour");
    fs::create_directories(dir / "sys");
    ::chmod((dir / "ports").c_str(), 0700);
    writeImage(dir / "app-v2.3.bin", 64 * 1024);
    {
        std::ofstream(dir / "line3.toml") << "station = \"line3-a\"\n"
                                             "chip = \"KT470xP\"\n"
                                             "baud = 2000000\n"
                                             "code = \"app-v2.3.bin\"\n"
                                             "timeout = 5\n"
                                             "ports-from-list = true\n"
                                             "[serial]\n"
                                             "at = 0xFFF0\n"
                                             "bytes = 4\n"
                                             "pool = \"line3\"\n"
                                             "start = 240100\n";
    }
    const std::string portDir = (dir / "ports").string();
    link::PortEnumerator enumerator({(dir / "sys").string(), "/dev", portDir});

    boot::Session session(std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics());
    gui::MainDialog window(session,
                           [] { return std::vector<std::string>{"/dev/ttyUSB0 #ftdi_sio"}; });
    gui::Skin::instance().prepare(app);
    gui::Skin::instance().loadFromResource();
    gui::Skin::instance().enableAutoSkin();
    window.initialise();
    gui::ProductionPage* page = window.productionPage();
    page->setPortWatch({[&] { return enumerator.entries(); }, portDir, false});
    window.move(laptop ? QPoint(260, 180) : QPoint(10, 30));
    window.show();
    qobject_cast<QTabWidget*>(window.control(app::id::kTab))->setCurrentWidget(page);
    settle(500);

    Heartbeat probe;
    std::vector<std::unique_ptr<SimulatedChip>> chips;
    int serial = 0;
    auto plugIn = [&](sim::ChipConfig config) {
        chips.push_back(std::make_unique<SimulatedChip>("bench-" + std::to_string(serial++),
                                                        portDir, std::move(config)));
        probe.skip();
    };
    auto tilesIn = [&](const QString& state) {
        int n = 0;
        for (const auto* tile : page->tiles()) n += tile->stateText() == state;
        return n;
    };
    auto startJob = [&] {
        page->openJob(QString::fromStdString((dir / "line3.toml").string()));
        settleUntil([&] { return page->jobLoaded() && !page->loading(); }, 10000);
        page->startButton()->click();
    };

    // Stage 1: two done, one failed, eight being written (slowed by an
    // adapter latency so the picture catches them on the way).
    startJob();
    probe.reset();
    const int repaintsBefore = page->repaints();
    QElapsedTimer part;
    part.start();
    for (int i = 0; i < 2; ++i) plugIn({});
    settleUntil([&] { return tilesIn("ok") == 2; }, 20000);
    sim::ChipConfig faulty;
    faulty.faults = {{sim::Fault::Kind::Status, 60, 0x01}};  // a block a fifth in
    plugIn(faulty);
    settleUntil([&] { return tilesIn("failed") == 1; }, 20000);
    sim::ChipConfig slow;
    slow.latencyMs = 25;
    for (int i = 0; i < 8; ++i) {
        plugIn(slow);
        settle(600);
    }
    settle(300);
    window.repaint();
    const QString picture = out + "/production" + suffix + ".png";
    const int shot = QProcess::execute("import", {"-window", "root", picture});
    probe.skip();
    std::printf("%s: %s\n", qPrintable(picture), shot == 0 ? "ok" : "import failed");
    settleUntil([&] { return page->board().active() == 0 && tilesIn("ok") == 10; }, 60000);
    std::printf(
        "stage 1 (11 chips, 8 at once, 64 KiB at 2000000 baud, 25 ms latency): %.1f s, "
        "GUI thread longest busy stretch %.1f ms, GUI thread CPU %.1f %% of the time, %d "
        "repaints\n",
        part.elapsed() / 1000.0, probe.longestMs(), 100.0 * probe.busyMs() / part.elapsed(),
        page->repaints() - repaintsBefore);
    page->stopButton()->click();
    settleUntil([&] { return !page->running(); }, 20000);
    if (laptop) {
        settle(300);
        window.repaint();
        const QString stopped = out + "/production-stopped" + suffix + ".png";
        const int stoppedShot = QProcess::execute("import", {"-window", "root", stopped});
        std::printf("%s: %s\n", qPrintable(stopped), stoppedShot == 0 ? "ok" : "import failed");
        window.close();
        for (auto& c : chips) c->server.stop();
        fs::remove_all(dir);
        return 0;
    }

    // Stage 2: sixteen chips plugged in together, full speed.
    startJob();
    settle(200);
    probe.reset();
    const int repaints2 = page->repaints();
    part.restart();
    for (int i = 0; i < 16; ++i) plugIn({});
    const bool all = settleUntil(
        [&] {
            return page->board().size() == 16 && page->board().active() == 0 &&
                   tilesIn("ok") + tilesIn("failed") == 16;
        },
        120000);
    std::printf(
        "stage 2 (16 chips at once, 64 KiB at 2000000 baud): %s in %.1f s (%d ok), GUI "
        "thread longest busy stretch %.1f ms, GUI thread CPU %.1f %% of the time, %d repaints\n",
        all ? "done" : "NOT done", part.elapsed() / 1000.0, tilesIn("ok"), probe.longestMs(),
        100.0 * probe.busyMs() / part.elapsed(), page->repaints() - repaints2);
    page->stopButton()->click();
    settleUntil([&] { return !page->running(); }, 20000);

    window.close();
    for (auto& c : chips) c->server.stop();
    fs::remove_all(dir);
    return 0;
}
