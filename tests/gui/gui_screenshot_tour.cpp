// Walks the real window through the states worth a picture and takes each
// with ImageMagick's `import -window root`. Run under Xvfb with two simulated
// chips registered, a sound one and one that stops answering in the middle of
// a download (screenshots.sh does all that):
//   gui_screenshot_tour OUTDIR MCU_TYPE PORT_NAME FAULTY_PORT_NAME
//   (the simulators' --name)

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "app/control_ids.h"
#include "boot/session.h"
#include "gui/console_page.h"
#include "gui/drop_down_combo_box.h"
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

// Lets the event loop run until `done`, for at most `limitMs`.
bool waitFor(const std::function<bool()>& done, int limitMs = 15000) {
    QElapsedTimer wait;
    wait.start();
    while (!done()) {
        if (wait.elapsed() > limitMs) return false;
        settle(20);
    }
    return true;
}

// Runs `act` on the next modal dialog once it is up (a file dialog, a
// message box, the About box).
void onNextModal(const std::function<void(QWidget*)>& act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            QTimer::singleShot(50, *poll);
            return;
        }
        act(modal);
        *poll = nullptr;
    };
    QTimer::singleShot(50, *poll);
}

void pickPort(vesk::gui::MainDialog& window, const char* name) {
    auto* port = qobject_cast<QComboBox*>(window.control(vesk::app::id::kPortNumber));
    emit qobject_cast<vesk::gui::DropDownComboBox*>(port)->aboutToDropDown();
    const int index = port->findText(QStringLiteral(" #") + name, Qt::MatchEndsWith);
    if (index >= 0) port->setCurrentIndex(index);
    port->lineEdit()->setCursorPosition(0);
}

QString statusText(vesk::gui::MainDialog& window) {
    return window.statusPage()->statusEdit()->toPlainText();
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: gui_screenshot_tour OUTDIR MCU_TYPE PORT_NAME FAULTY_PORT_NAME\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString chip = QString::fromLocal8Bit(argv[2]);
    gui::InitResources();
    boot::Session session(std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics());
    link::PortEnumerator enumerator;
    gui::MainDialog window(session, [&] { return enumerator.entries(); });
    gui::Skin::instance().prepare(app);
    gui::Skin::instance().loadFromResource();
    gui::Skin::instance().enableAutoSkin();
    window.initialise();
    pickPort(window, argv[3]);
    window.move(20, 20);
    window.show();
    settle(1000);
    window.control(app::id::kOpen)->setFocus();
    shoot(out + "/main-window.png");

    auto* mcu = qobject_cast<QComboBox*>(window.control(app::id::kMcuType));
    mcu->setCurrentIndex(mcu->findText(chip));
    emit mcu->activated(mcu->currentIndex());
    auto click = [&](int id) { qobject_cast<QPushButton*>(window.control(id))->click(); };
    click(app::id::kOpen);
    waitFor([&] { return statusText(window).contains("Connect OK"); });
    shoot(out + "/connected.png");

    // A 64 KiB image, chosen through the file dialog, takes about six
    // seconds at 115200 baud: long enough to catch the bar moving.
    QTemporaryDir folder;
    const QString image = folder.filePath("firmware.bin");
    {
        std::ofstream file(image.toStdString(), std::ios::binary);
        for (int i = 0; i < 65536; ++i) file.put(static_cast<char>(i * 37 + (i >> 8)));
    }
    onNextModal([image](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // The dialog leaves its name box alone while that box has the focus.
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            dialog->selectFile(image);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    click(app::id::kCodeFile);
    auto* bar = qobject_cast<QProgressBar*>(window.control(app::id::kProgress));
    click(app::id::kDownload);
    waitFor([&] { return bar->value() > bar->maximum() * 2 / 5; });
    shoot(out + "/downloading.png");
    // Done once the worker has given the buttons back.
    waitFor([&] { return window.control(app::id::kDownload)->isEnabled(); });

    auto* tab = qobject_cast<QTabWidget*>(window.control(app::id::kTab));
    tab->setCurrentIndex(1);
    // The Debug Area after one typed frame (CMD_GET_INFO) and its reply.
    auto* console = window.consolePage();
    auto* tx = qobject_cast<QPlainTextEdit*>(console->control(app::id::kTxText));
    auto* rxLength = qobject_cast<QLabel*>(console->control(app::id::kRxLength));
    tx->setFocus();
    tx->setPlainText(QStringLiteral("AA A1 00 55"));
    qobject_cast<QPushButton*>(console->control(app::id::kSendCmd))->click();
    waitFor([&] { return rxLength->text() != QStringLiteral("0"); });
    shoot(out + "/debug-area.png");
    tab->setCurrentIndex(0);

    // The chip behind the second port stops answering during a download:
    // the message box says why, the log says which image failed.
    click(app::id::kClose);
    pickPort(window, argv[4]);
    click(app::id::kOpen);
    waitFor([&] { return statusText(window).count("Connect OK") == 2; });
    bool boxSeen = false;
    onNextModal([&](QWidget* modal) {
        boxSeen = true;
        shoot(out + "/failure.png");
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->accept();
    });
    click(app::id::kDownload);
    waitFor([&] { return boxSeen && statusText(window).contains("Code fail"); });

    QTimer::singleShot(800, [&] {
        shoot(out + "/about.png");
        if (auto* modal = QApplication::activeModalWidget()) modal->close();
    });
    window.showAbout();

    window.close();
    return 0;
}
