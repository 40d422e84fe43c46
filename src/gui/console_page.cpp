#include "gui/console_page.h"

#include "gui/dialog_units.h"

namespace vesk::gui {

ConsolePage::ConsolePage(QWidget* parent) : QWidget(parent) {
    ui_.setupUi(this);
    layOutFromDialogUnits(this);
}

QWidget* ConsolePage::control(int id) const {
    for (auto* widget : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (widget->property("controlId").toInt() == id) return widget;
    }
    return nullptr;
}

// The send row sits on the page's bottom edge, whatever height the tab
// control gives the page.
void ConsolePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int bottom = height();
    QWidget* send = ui_.sendCmd;
    QWidget* mode = ui_.textMode;
    QWidget* script = ui_.scriptFile;
    send->move(10, bottom - send->height() - 3);
    mode->move(send->width() + 70, bottom - mode->height() - 3);
    script->move(send->width() + mode->width() + 90, bottom - script->height() - 3);
}

}  // namespace vesk::gui
