// Walks the real window through the states worth a picture and takes each
// with ImageMagick's `import -window root`. Run under Xvfb with a simulated
// chip registered (screenshots.sh does both):
//   gui_screenshot_tour OUTDIR MCU_TYPE [PORT_NAME]  (the simulator's --name)

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/control_ids.h"
#include "boot/session.h"
#include "gui/console_page.h"
#include "gui/main_dialog.h"
#include "gui/resources.h"
#include "gui/skin.h"
#include "gui/status_page.h"
#include "link/port_enumerator.h"
#include "link/posix_serial_device.h"

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(const QString& path) {
    settle(300);
    int rc = QProcess::execute("import", {"-window", "root", path});
    std::printf("%s: %s\n", qPrintable(path), rc == 0 ? "ok" : "import failed");
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: gui_screenshot_tour OUTDIR MCU_TYPE\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString chip = QString::fromLocal8Bit(argv[2]);
    gui::initResources();
    boot::Session session(std::make_unique<link::PosixSerialDevice>());
    link::PortEnumerator enumerator;
    gui::MainDialog window(session, [&] { return enumerator.entries(); });
    gui::Skin::instance().prepare(app);
    gui::Skin::instance().loadFromResource();
    gui::Skin::instance().enableAutoSkin();
    window.initialise();
    // The simulator's port, its entry shown from the beginning.
    auto* port = qobject_cast<QComboBox*>(window.control(app::id::kPortNumber));
    if (argc > 3) {
        const int index = port->findText(QStringLiteral(" #") + argv[3], Qt::MatchEndsWith);
        if (index >= 0) port->setCurrentIndex(index);
    }
    window.move(20, 20);
    window.show();
    settle(1000);
    window.control(app::id::kOpen)->setFocus();
    port->lineEdit()->setCursorPosition(0);
    shoot(out + "/main-window.png");

    auto* mcu = qobject_cast<QComboBox*>(window.control(app::id::kMcuType));
    mcu->setCurrentIndex(mcu->findText(chip));
    emit mcu->activated(mcu->currentIndex());
    qobject_cast<QPushButton*>(window.control(app::id::kOpen))->click();
    QElapsedTimer wait;
    wait.start();
    while (!window.statusPage()->statusEdit()->toPlainText().contains("Connect OK") &&
           wait.elapsed() < 15000) {
        settle(50);
    }
    shoot(out + "/connected.png");

    auto* tab = qobject_cast<QTabWidget*>(window.control(app::id::kTab));
    tab->setCurrentIndex(1);
    // The Debug Area after one typed frame (CMD_GET_INFO) and its reply.
    auto* console = window.consolePage();
    auto* tx = qobject_cast<QPlainTextEdit*>(console->control(app::id::kTxText));
    tx->setFocus();
    tx->setPlainText(QStringLiteral("AA A1 00 55"));
    qobject_cast<QPushButton*>(console->control(app::id::kSendCmd))->click();
    shoot(out + "/debug-area.png");
    tab->setCurrentIndex(0);

    QTimer::singleShot(800, [&] {
        shoot(out + "/about.png");
        if (auto* modal = QApplication::activeModalWidget()) modal->close();
    });
    window.showAbout();

    qobject_cast<QPushButton*>(window.control(app::id::kClose))->click();
    window.close();
    return 0;
}
