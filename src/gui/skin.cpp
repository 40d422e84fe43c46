#include "gui/skin.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>

namespace vesk::gui {

Skin& Skin::instance() {
    static Skin skin;
    return skin;
}

void Skin::prepare(QApplication& app) {
    if (prepared_) return;
    app.installEventFilter(this);
    prepared_ = true;
}

void Skin::loadFromResource(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) sheet_ = QString::fromUtf8(file.readAll());
}

void Skin::enableAutoSkin(const QString& windowClass) {
    if (windowClass == QLatin1String("Dialog")) on_ = true;
}

void Skin::disableAutoSkin() { on_ = false; }

// A dialog takes the sheet when it is first shown while skinning is on; it
// keeps what it got for the rest of its life.
bool Skin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && on_ && !sheet_.isEmpty()) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && !dialog->property("veskSkinned").isValid()) {
            dialog->setProperty("veskSkinned", true);
            dialog->setStyleSheet(sheet_);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vesk::gui
