#pragma once
// One QApplication for the whole test program, and helpers that let the
// event loop run while a test waits for something.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/session.h"
#include "gui/main_dialog.h"

namespace vesk::gui::testing {

// Runs the event loop until `done` or `limitMs` passed; true when done.
bool waitUntil(const std::function<bool()>& done, int limitMs = 5000);

// A main window over a port that is never opened, with a fixed port list,
// initialised like the program does it (skin on).
struct Window {
    explicit Window(std::vector<std::string> ports = {"/dev/ttyUSB0 #ftdi_sio"});
    ~Window();
    boot::Session session;
    std::unique_ptr<MainDialog> dialog;
};

// Accepts the next modal dialog that appears (message box, About box),
// after handing it to `inspect`. Returns the texts seen via the out value.
void acceptNextModal(const std::function<void(QWidget*)>& inspect = {});

}  // namespace vesk::gui::testing
