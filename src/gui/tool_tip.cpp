/*
 * Shows a label as a tip once a single-shot timer runs out. The event filter on the tool starts
 * the timer on Enter, and on leaving, pressing, hiding or deactivation stops it and hides the
 * label; popUp places and shows it. Nothing appears before both addTool and activate(true), since
 * active_ starts false.
 */
#include "gui/tool_tip.h"

#include <QCursor>
#include <QEvent>
#include <QScreen>

namespace vesk::gui {

ToolTip::ToolTip(QWidget* owner) : QLabel(owner, Qt::ToolTip | Qt::BypassGraphicsProxyWidget) {
    setObjectName(QStringLiteral("veskToolTip"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setMargin(2);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ToolTip::popUp);
}

void ToolTip::addTool(QWidget* tool, const QString& text) {
    // One tool at a time: the previous control loses the filter, so its events no longer start the
    // timer.
    if (tool_) tool_->removeEventFilter(this);
    tool_ = tool;
    setText(text);
    adjustSize();
    tool_->installEventFilter(this);
}

void ToolTip::setTipColors(const QColor& text, const QColor& background) {
    QPalette p = palette();
    for (auto role : {QPalette::WindowText, QPalette::ToolTipText, QPalette::Text}) {
        p.setColor(role, text);
    }
    for (auto role : {QPalette::Window, QPalette::ToolTipBase, QPalette::Base}) {
        p.setColor(role, background);
    }
    setPalette(p);
}

void ToolTip::activate(bool on) {
    active_ = on;
    if (!on) {
        timer_.stop();
        hide();
    }
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tool_ && active_) {
        switch (event->type()) {
            case QEvent::Enter:
                timer_.start();
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::Hide:
            case QEvent::WindowDeactivate:
                timer_.stop();
                hide();
                break;
            case QEvent::ToolTip:
                return true;  // ours replaces the standard one
            default:
                break;
        }
    }
    return QLabel::eventFilter(watched, event);
}

void ToolTip::popUp() {
    if (!tool_ || !tool_->isVisible()) return;
    QPoint at = QCursor::pos() + QPoint(2, 20);
    // With the pointer outside the tool, the tip goes 2 pixels below the tool's lower left corner
    // instead of beside the pointer.
    if (!tool_->rect().contains(tool_->mapFromGlobal(QCursor::pos()))) {
        at = tool_->mapToGlobal(QPoint(0, tool_->height() + 2));
    }
    adjustSize();
    move(at);
    show();
    raise();
}

}  // namespace vesk::gui
