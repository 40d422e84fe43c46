// vesk-boottool: the Qt window over one connection.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "boot/session.h"
#include "gui/gui_messages.h"
#include "gui/main_dialog.h"
#include "gui/resources.h"
#include "gui/skin.h"
#include "link/hotplug_watcher.h"
#include "link/port_enumerator.h"
#include "link/system_ports.h"

namespace {

bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vesk;
    if (!HaveDisplay()) {
        std::fputs(gui::msg::kNoDisplay, stderr);
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(gui::msg::kProgramName));
    gui::InitResources();

    boot::Session session(link::MakeSystemSerialDevice(), link::DroppedDiagnostics());
    link::PortEnumerator enumerator;
    gui::MainDialog window(session, [&enumerator] { return enumerator.entries(); });

    gui::Skin& skin = gui::Skin::instance();
    skin.prepare(app);
    skin.loadFromResource();
    skin.enableAutoSkin(QStringLiteral("Dialog"));

    // --job FILE: a line PC opens the Production Area with its job.
    QString job;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--job") && i + 1 < args.size()) {
            job = args[++i];
        } else if (args[i].startsWith(QStringLiteral("--job="))) {
            job = args[i].mid(6);
        } else {
            job.clear();
            break;
        }
        if (job.isEmpty()) break;
    }
    if (args.size() > 1 && job.isEmpty()) {
        std::fputs(gui::msg::kUsage, stderr);
        return 2;
    }

    link::HotplugWatcher watcher;
    window.initialise();
    window.watchDevices(watcher);
    if (!job.isEmpty()) window.openProductionJob(job);
    window.exec();
    return 0;
}
