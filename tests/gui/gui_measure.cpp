// Measures the window: start-up to the first painted window, resident memory
// after start, and Append+Show of N status lines. Prints; asserts nothing.
//   gui_measure [lines...]   (QT_QPA_PLATFORM=offscreen for a headless run)

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "boot/session.h"
#include "gui/main_dialog.h"
#include "gui/resources.h"
#include "gui/skin.h"
#include "link/posix_serial_device.h"

namespace {

// Takes two start-up timings from the real window, then loads its log in rounds. One clock is read
// during static initialisation, before main runs; the other is the kernel's own record of the
// process start. main builds the session and window, installs an event filter that stamps both
// times, and pumps events until the stamp appears. The line counts then run on that same window,
// so the last memory figure includes whatever those rounds left behind.
const auto kStart = std::chrono::steady_clock::now();

double msSinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart)
        .count();
}

// Compares only the first word of each line and drops the rest of the line; -1 means the key was
// not found.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Milliseconds since the process was started (exec), at the kernel's clock
// tick resolution: covers loading the libraries before main.
double msSinceExec() {
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The command name in parentheses may itself hold spaces or brackets, so parsing starts after
    // the last one; +2 lands on field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    // Both times count from boot. At 100 ticks a second, a start of 5000 and an uptime of 50.30
    // give 300 ms.
    return (uptime - std::stod(field) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

struct FirstPaint : QObject {
    double atMs = -1;
    double atExecMs = -1;
    bool eventFilter(QObject*, QEvent* e) override {
        // A negative atMs means no paint yet, so later paints leave the stamp alone.
        if (e->type() == QEvent::Paint && atMs < 0) {
            atMs = msSinceStart();
            atExecMs = msSinceExec();
        }
        // False passes the event on; true would keep the window from painting.
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    QApplication app(argc, argv);
    gui::InitResources();
    boot::Session session(std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics());
    gui::MainDialog window(session, [] { return std::vector<std::string>{"/dev/ttyUSB0 #x"}; });
    gui::Skin::instance().prepare(app);
    gui::Skin::instance().loadFromResource();
    gui::Skin::instance().enableAutoSkin();
    FirstPaint paint;
    window.installEventFilter(&paint);
    window.initialise();
    window.show();
    while (paint.atMs < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("start-up to first paint: %.1f ms from main, %.0f ms from exec\n", paint.atMs,
                paint.atExecMs);
    std::printf("resident memory after start: %ld KiB\n", residentKb());

    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10000, 100000};
    for (int n : counts) {
        window.model().OnClearWindow();
        // Handles what the clearing queued before the timer starts.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            window.model().appendLog("2: Downloading ............ OK! \r\n");
            window.model().showLog();
        }
        // Counts updates still queued by the loop as part of the cost.
        QCoreApplication::processEvents();
        const double ms = timer.nsecsElapsed() / 1e6;
        std::printf("Append+Show %d lines: %.1f ms (%.2f us/line)\n", n, ms, ms * 1000.0 / n);
    }
    std::printf("resident memory at the end: %ld KiB\n", residentKb());
    return 0;
}
