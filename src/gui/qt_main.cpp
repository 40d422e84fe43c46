// vesk-boottool: the Qt window over one connection.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_messages.h"
#include "app/window_command_line.h"
#include "boot/session.h"
#include "gui/gui_messages.h"
#include "gui/main_dialog.h"
#include "gui/resources.h"
#include "gui/skin.h"
#include "link/hotplug_watcher.h"
#include "link/port_enumerator.h"
#include "link/system_ports.h"

namespace {

// A variable that is set but empty counts as missing.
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
    // Checked before QApplication is made, because Qt aborts the process when it cannot start a
    // display platform; this way the user gets a message and exit code 2.
    if (!HaveDisplay()) {
        std::fputs(gui::msg::kNoDisplay, stderr);
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(app::msg::kProgramName));
    gui::InitResources();

    // The session and the enumerator are declared before the window, which is given references to
    // both, so they outlive it.
    boot::Session session(link::MakeSystemSerialDevice(), link::DroppedDiagnostics());
    link::PortEnumerator enumerator;
    gui::MainDialog window(session, [&enumerator] { return enumerator.entries(); });

    gui::Skin& skin = gui::Skin::instance();
    skin.prepare(app);
    skin.loadFromResource();
    skin.enableAutoSkin(QStringLiteral("Dialog"));

    // --job FILE: a line PC opens the Production Area with its job.
    std::vector<std::string> args;
    // Read from Qt after QApplication has taken out the options it handles itself, so the parser
    // does not meet those.
    for (const QString& arg : QApplication::arguments()) args.push_back(arg.toStdString());
    const app::WindowArguments parsed = app::ParseWindowArguments(args);
    if (!parsed.usable) {
        std::fputs(app::msg::kUsage, stderr);
        return 2;
    }

    link::HotplugWatcher watcher;
    // Comes first because it sets up the tab pages, among them the one a job opens in.
    window.initialise();
    window.watchDevices(watcher);
    if (!parsed.job.empty()) window.openProductionJob(QString::fromStdString(parsed.job));
    // Runs the event loop until the dialog ends; its result does not affect the exit code.
    window.exec();
    return 0;
}
