#include "gui/status_page.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

namespace vesk::gui {

QString DisplayText(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.remove(QLatin1Char('\r'));
    return s;
}

StatusPage::StatusPage(QWidget* parent) : QWidget(parent) {
    ui_.setupUi(this);
    ui_.statusEdit->setUndoRedoEnabled(false);
    ui_.statusEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.statusEdit->installEventFilter(this);
    // A user who scrolls up to read stays there; back at the end, the view
    // follows the log again.
    QScrollBar* bar = ui_.statusEdit->verticalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
        QTimer::singleShot(0, this, [this, bar] { followEnd_ = bar->value() >= bar->maximum(); });
    });
}

// While the page is hidden the box does not lay out what was appended, so
// its scroll range is stale: the end is scrolled into view again once the
// page is back.
void StatusPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!followEnd_) return;
    QTimer::singleShot(0, this, [this] {
        QScrollBar* bar = ui_.statusEdit->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

void StatusPage::appendText(std::string_view tail) {
    QPlainTextEdit* edit = ui_.statusEdit;
    if (!tail.empty()) {
        QTextCursor end(edit->document());
        end.movePosition(QTextCursor::End);
        end.insertText(DisplayText(tail));
    }
    // The scroll range of a plain-text box ends with the last line in view,
    // wrapped or not.
    QScrollBar* bar = edit->verticalScrollBar();
    bar->setValue(bar->maximum());
    followEnd_ = true;
}

void StatusPage::setText(std::string_view text) {
    QPlainTextEdit* edit = ui_.statusEdit;
    edit->setPlainText(DisplayText(text));
    edit->moveCursor(QTextCursor::Start);
    edit->verticalScrollBar()->setValue(0);
    followEnd_ = false;
}

bool StatusPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_.statusEdit) {
        if (event->type() == QEvent::FocusIn) emit statusFocusIn();
        if (event->type() == QEvent::FocusOut) emit statusFocusOut();
    }
    return QWidget::eventFilter(watched, event);
}

// The box fills the page but for a strip at its bottom edge.
void StatusPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ui_.statusEdit->setGeometry(1, -2, width(), height() - 8);
}

}  // namespace vesk::gui
