// Measures how long the GUI thread is busy in one go while the window runs a
// whole programming cycle against a simulated chip on a pty: connect, erase,
// download, verify, run (with its 3 s read of what the application prints),
// connect again and a command script from the Debug Area page. A 1 ms
// heartbeat timer on the GUI thread; the longest gap between two beats is
// the longest stretch the thread could not serve it. Prints; asserts nothing.
//   gui_cycle_tour [BAUD] [KIB]   (QT_QPA_PLATFORM=offscreen for a headless run)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/control_ids.h"
#include "boot/session.h"
#include "gui/console_page.h"
#include "gui/file_browse_edit.h"
#include "gui/main_dialog.h"
#include "gui/resources.h"
#include "gui/status_page.h"
#include "link/posix_serial_device.h"
#include "tour_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vesk::gui::tour;

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string baud = argc > 1 ? argv[1] : "2000000";
    const size_t kib = argc > 2 ? std::stoul(argv[2]) : 64;
    gui::InitResources();

    const fs::path dir = makeTourDir("cycle_tour");
    const fs::path image = dir / "fw.bin";
    writeImage(image, kib * 1024);
    const fs::path script = dir / "cmd.txt";
    {
        std::ofstream out(script, std::ios::binary);
        for (int i = 0; i < 20; ++i) out << "AA A1 00 55\r\nAA D8 00 55\r\n";
    }

    SimulatedChip simulated("cycle-tour", (dir / "ports").string());
    if (!simulated.started) return 1;
    const std::string entry = simulated.server.devicePath() + " #vesk-chipsim";

    boot::Session session(std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics());
    gui::MainDialog window(session, [entry] { return std::vector<std::string>{entry}; });
    window.initialise();
    window.show();
    settle(300);

    auto pick = [&](int listId, const std::string& text) {
        auto* list = qobject_cast<QComboBox*>(window.control(listId));
        list->setCurrentIndex(list->findText(QString::fromStdString(text)));
        emit list->activated(list->currentIndex());
    };
    auto click = [&](int id) { qobject_cast<QPushButton*>(window.control(id))->click(); };
    QPlainTextEdit* log = window.statusPage()->statusEdit();
    auto logHas = [&](const char* text) { return log->toPlainText().contains(text); };
    auto idle = [&] { return !session.connection.held(); };
    // Clicks a button and waits for its log line with the connection free.
    auto step = [&](int button, const char* line) {
        return [&, button, line] {
            click(button);
            return settleUntil([&] { return logHas(line) && idle(); });
        };
    };
    auto connect = [&] {
        const int before = log->toPlainText().count("Connect OK!");
        click(app::id::kOpen);
        return settleUntil(
            [&] { return log->toPlainText().count("Connect OK!") > before && idle(); });
    };

    // The Code File button's dialog takes the image; a message box would stop
    // the tour: say what it said and close it.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&image] {
        // Offscreen, a dialog need not become the active window.
        QWidget* modal = QApplication::activeModalWidget();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!modal && top->isVisible() && top->isModal()) modal = top;
        }
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->setDirectory(QString::fromStdString(image.parent_path().string()));
            if (auto* name = files->findChild<QLineEdit*>("fileNameEdit")) {
                name->setText(QString::fromStdString(image.filename().string()));
            }
            QMetaObject::invokeMethod(files, "accept");
        } else if (modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            std::printf("box: %s\n", qPrintable(box ? box->text() : modal->windowTitle()));
            modal->close();
        }
    });
    boxWatch.start(100);
    pick(app::id::kMcuType, "KT470xP");
    pick(app::id::kBaudRate, baud);
    click(app::id::kCodeFile);

    Heartbeat heartbeat;
    heartbeat.reset();
    const auto startedAt = Clock::now();
    struct Step {
        const char* name;
        std::function<bool()> run;
    };
    const Step steps[] = {
        {"connect", connect},
        {"erase", step(app::id::kErase, "1: Erasing")},
        {"download", step(app::id::kDownload, "Code OK!")},
        {"verify", step(app::id::kVerify, "3: Verifying")},
        {"run (3 s output read)", step(app::id::kRunApp, "App is running!")},
        {"close, reset, connect",
         [&] {
             click(app::id::kClose);
             simulated.chip.reset();
             return connect();
         }},
        {"script (40 frames)",
         [&] {
             auto* tabs = qobject_cast<QTabWidget*>(window.control(app::id::kTab));
             tabs->setCurrentIndex(1);
             gui::ConsolePage* page = window.consolePage();
             qobject_cast<QCheckBox*>(page->control(app::id::kTextMode))->click();
             qobject_cast<gui::FileBrowseEdit*>(page->control(app::id::kScriptFile))
                 ->setText(QString::fromStdString(script.string()));
             qobject_cast<QPushButton*>(page->control(app::id::kSendCmd))->click();
             return settleUntil(
                 [&] { return !window.model().console().scriptRunning() && idle(); });
         }},
    };
    bool ok = true;
    for (const Step& step : steps) {
        heartbeat.step();
        const auto stepStart = Clock::now();
        const bool done = step.run();
        ok = ok && done;
        std::printf("%-24s %s %5.2f s  longest GUI-thread stretch %6.1f ms\n", step.name,
                    done ? "done  " : "FAILED",
                    std::chrono::duration<double>(Clock::now() - stepStart).count(),
                    heartbeat.stepLongestMs());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - startedAt).count();
    std::printf(
        "whole cycle at %s baud, %zu KiB: %.1f s, longest GUI-thread stretch %.1f ms, GUI-thread "
        "CPU %.0f ms (%.1f %% of the time)\n",
        baud.c_str(), kib, seconds, heartbeat.longestMs(), heartbeat.busyMs(),
        heartbeat.busyMs() / (seconds * 10.0));
    // A failed step shows its reason in the status log.
    if (!ok) std::printf("%s\n", qPrintable(log->toPlainText()));
    window.close();
    simulated.server.stop();
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
