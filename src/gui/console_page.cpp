#include "gui/console_page.h"

#include <QComboBox>
#include <algorithm>

#include "gui/dialog_units.h"

namespace vesk::gui {

ConsolePage::ConsolePage(QWidget* parent) : QWidget(parent) {
    ui_.setupUi(this);
    designSize_ = size();
    for (auto* widget : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        design_.emplace_back(widget, widget->geometry());
    }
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
    // A font wider than the layout was drawn for would push the right-hand
    // controls out of the tab: narrow the layout to the page then.
    const DialogBaseUnits units = baseUnitsOf(font());
    const int designWidth = toPixels(designSize_, units).width();
    const double scale = designWidth > width() ? double(width()) / designWidth : 1.0;
    for (const auto& [widget, rect] : design_) {
        QRect r = toPixels(rect, units);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) r.setHeight(combo->sizeHint().height());
        widget->setGeometry(int(r.x() * scale), r.y(), int(r.width() * scale), r.height());
    }
    const int bottom = height();
    QWidget* send = ui_.sendCmd;
    QWidget* mode = ui_.textMode;
    QWidget* script = ui_.scriptFile;
    send->move(10, bottom - send->height() - 3);
    mode->move(send->width() + 70, bottom - mode->height() - 3);
    script->move(send->width() + mode->width() + 90, bottom - script->height() - 3);
    // The script box ends inside the page, whatever the fonts did to the row.
    if (script->geometry().right() > width() - 4) {
        script->resize(std::max(40, width() - 4 - script->x()), script->height());
    }
}

}  // namespace vesk::gui
