#include "gui/qt_mailbox.h"

#include <QMetaObject>

namespace vesk::gui {

void GuiMailbox::post(std::function<void()> closure) {
    // By name: the call event is then made and freed inside Qt, and nothing
    // of ours rides on it.
    if (queue_.push(std::move(closure)))
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void GuiMailbox::deliver() { queue_.runWaiting(); }

}  // namespace vesk::gui
