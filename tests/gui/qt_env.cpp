/*
 * Creates the one QApplication and its skin before the tests run, and keeps its event loop turning
 * while a test waits. waitUntil pumps events between looks at its condition; acceptNextModal
 * leaves a timer behind to answer a dialog whose own loop blocks the caller, so it must be called
 * before the dialog opens.
 */
#include "qt_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "gui/resources.h"
#include "gui/skin.h"
#include "link/posix_serial_device.h"

namespace vesk::gui::testing {

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps referring to argc and argv, so both must outlive it; hence static.
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        // Headless unless the caller chose a platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc, argv);
        InitResources();
        Skin& skin = Skin::instance();
        skin.prepare(*app_);
        skin.loadFromResource();
        skin.enableAutoSkin();
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, so GoogleTest, which owns the object, runs SetUp before
// the first test.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

Window::Window(std::vector<std::string> ports)
    : session(std::make_unique<link::PosixSerialDevice>(), link::DroppedDiagnostics()) {
    dialog = std::make_unique<MainDialog>(session, [ports] { return ports; });
    dialog->initialise();
    dialog->show();
}

Window::~Window() { dialog.reset(); }

void acceptNextModal(const std::function<void(QWidget*)>& inspect) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [inspect, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            // The timer holds its own copy of the function, so clearing *poll below leaves the
            // running closure intact.
            QTimer::singleShot(10, *poll);
            return;
        }
        if (inspect) inspect(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
        *poll = nullptr;  // breaks the self-reference
    };
    QTimer::singleShot(10, *poll);
}

}  // namespace vesk::gui::testing
