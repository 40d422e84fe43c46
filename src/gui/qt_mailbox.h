#pragma once
// Hands closures from any thread to the GUI thread, in the order they were
// posted. The closures travel through our own mutex, not inside Qt's posted
// events: Debian's Qt is not built with ThreadSanitizer, so a hand-over
// through its queue lock looks unordered and would bury real races in false
// reports. Only a bare wake-up call goes through Qt.

#include <QObject>
#include <functional>

#include "app/closure_queue.h"

namespace vesk::gui {

class GuiMailbox : public QObject {
    Q_OBJECT
public:
    // Delivers on the thread it was made on. Closures still waiting when it
    // dies are dropped unrun.
    GuiMailbox() = default;

    // Any thread.
    void post(std::function<void()> closure);

private:
    Q_INVOKABLE void deliver();

    app::ClosureQueue queue_;
};

}  // namespace vesk::gui
