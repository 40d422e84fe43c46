// The Production Area under load, for the README: a screenshot with eight
// chips being written, one failed and two done, then sixteen chips at
// 2000000 baud plugged in at once. Prints how long the GUI thread was busy
// in one go at most (from waking up to going back to wait) in each part, and
// how often the tiles were repainted. Asserts nothing. Run under Xvfb with a
// window manager (screenshots.sh does both):
//   gui_production_tour OUTDIR

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/control_ids.h"
#include "boot/session.h"
#include "gui/main_dialog.h"
#include "gui/production_page.h"
#include "gui/resources.h"
#include "gui/skin.h"
#include "link/port_enumerator.h"
#include "link/posix_serial_device.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the event loop as the program does (waiting when idle, so the busy
// probe sees every stretch) until `done` or `limitMs`.
bool settleUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > limitMs) loop.quit();
    });
    look.start(20);
    if (!done()) loop.exec();
    return done();
}

void settle(int ms) {
    settleUntil([] { return false; }, ms);
}

// The GUI thread's longest busy stretch: a 1 ms heartbeat timer on it, and
// the longest gap between two beats (whatever kept the thread from serving
// it: our own work, painting, or the machine's scheduler). Busy time is the
// thread's CPU time.
class BusyProbe : public QObject {
public:
    BusyProbe() {
        beat_.setTimerType(Qt::PreciseTimer);
        connect(&beat_, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            longestMs_ = std::max(longestMs_,
                                  std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
        beat_.start(1);
    }
    void reset() {
        longestMs_ = 0;
        cpuAtReset_ = cpuMs();
        skip();
    }
    // The tour's own work so far (starting simulators, taking the
    // screenshot) is not the page's.
    void skip() { last_ = Clock::now(); }
    double longestMs() const { return longestMs_; }
    double busyMs() const { return cpuMs() - cpuAtReset_; }

private:
    static double cpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    QTimer beat_;
    Clock::time_point last_ = Clock::now();
    double longestMs_ = 0;
    double cpuAtReset_ = 0;
};

struct Chip {
    std::unique_ptr<vesk::sim::ChipSim> chip;
    std::unique_ptr<vesk::sim::PtyServer> server;
};

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_production_tour OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    gui::initResources();

    // A private line: its own port folder, job, image and records.
    const fs::path dir =
        fs::temp_directory_path() / ("vesk_production_tour_" + std::to_string(getpid()));
    fs::create_directories(dir / "ports");
    fs::create_directories(dir / "sys");
    ::chmod((dir / "ports").c_str(), 0700);
    {
        std::string image(64 * 1024, '\0');
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 7);
        std::ofstream(dir / "app-v2.3.bin", std::ios::binary) << image;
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

    boot::Session session(std::make_unique<link::PosixSerialDevice>());
    gui::MainDialog window(session,
                           [] { return std::vector<std::string>{"/dev/ttyUSB0 #ftdi_sio"}; });
    gui::Skin::instance().prepare(app);
    gui::Skin::instance().loadFromResource();
    gui::Skin::instance().enableAutoSkin();
    window.initialise();
    gui::ProductionPage* page = window.productionPage();
    page->setPortWatch({[&] { return enumerator.entries(); }, portDir, false});
    window.move(10, 30);
    window.show();
    qobject_cast<QTabWidget*>(window.control(app::id::kTab))->setCurrentWidget(page);
    settle(500);

    BusyProbe probe;
    std::vector<Chip> chips;
    int serial = 0;
    auto plugIn = [&](sim::ChipConfig config) {
        config.chipType = "KT470xP";
        config.flashSizeCode = 4;  // room for the image and its information block
        Chip c;
        c.chip = std::make_unique<sim::ChipSim>(config);
        c.server = std::make_unique<sim::PtyServer>(
            *c.chip, sim::PtyServer::Options{"bench-" + std::to_string(serial++), portDir});
        std::string error;
        if (c.server->start(error) != 0) std::fprintf(stderr, "simulator: %s\n", error.c_str());
        chips.push_back(std::move(c));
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

    // Part 1: two done, one failed, eight being written (slowed by an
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
    const int shot = QProcess::execute("import", {"-window", "root", out + "/production.png"});
    probe.skip();
    std::printf("%s/production.png: %s\n", qPrintable(out), shot == 0 ? "ok" : "import failed");
    settleUntil([&] { return page->board().active() == 0 && tilesIn("ok") == 10; }, 60000);
    std::printf(
        "part 1 (11 chips, 8 at once, 64 KiB at 2000000 baud, 25 ms latency): %.1f s, "
        "GUI thread longest busy stretch %.1f ms, GUI thread CPU %.1f %% of the time, %d "
        "repaints\n",
        part.elapsed() / 1000.0, probe.longestMs(), 100.0 * probe.busyMs() / part.elapsed(),
        page->repaints() - repaintsBefore);
    page->stopButton()->click();
    settleUntil([&] { return !page->running(); }, 20000);

    // Part 2: sixteen chips plugged in together, full speed.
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
        "part 2 (16 chips at once, 64 KiB at 2000000 baud): %s in %.1f s (%d ok), GUI "
        "thread longest busy stretch %.1f ms, GUI thread CPU %.1f %% of the time, %d repaints\n",
        all ? "done" : "NOT done", part.elapsed() / 1000.0, tilesIn("ok"), probe.longestMs(),
        100.0 * probe.busyMs() / part.elapsed(), page->repaints() - repaints2);
    page->stopButton()->click();
    settleUntil([&] { return !page->running(); }, 20000);

    window.close();
    for (auto& c : chips) c.server->stop();
    fs::remove_all(dir);
    return 0;
}
