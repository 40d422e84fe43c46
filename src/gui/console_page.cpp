#include "gui/console_page.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>

#include "app/console_page_model.h"
#include "gui/dialog_units.h"
#include "gui/file_browse_edit.h"
#include "gui/status_page.h"

namespace vesk::gui {

namespace {
// Long enough to read a refusal once, short enough not to linger after the
// connection is free again.
constexpr int kNoticeShownMs = 6000;
}  // namespace

ConsolePage::ConsolePage(QWidget* parent) : QWidget(parent) {
    ui_.setupUi(this);
    designSize_ = size();
    for (auto* widget : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        design_.emplace_back(widget, widget->geometry());
    }
    LayOutFromDialogUnits(this);
    // Two lines of a refusal fit the strip beside the Rx length.
    QFont small = ui_.notice->font();
    small.setPixelSize(11);
    ui_.notice->setFont(small);
    QPalette red = ui_.notice->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    ui_.notice->setPalette(red);
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeShownMs);
    connect(noticeTimer_, &QTimer::timeout, ui_.notice, &QLabel::clear);
}

void ConsolePage::showNotice(std::string_view text) {
    ui_.notice->setText(DisplayText(text));
    noticeTimer_->start();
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
    const DialogBaseUnits units = BaseUnitsOf(font());
    const int designWidth = ToPixels(designSize_, units).width();
    const double scale = designWidth > width() ? double(width()) / designWidth : 1.0;
    for (const auto& [widget, rect] : design_) {
        QRect r = ToPixels(rect, units);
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

namespace {

QString Qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

void SetLabel(QLabel* label, std::string_view text) {
    if (label->text() != Qs(text)) label->setText(Qs(text));
}

}  // namespace

app::ConsoleValues ConsolePage::values() const {
    app::ConsoleValues v;
    v.txText = Utf8(ui_.txText->toPlainText());
    v.textMode = ui_.textMode->isChecked();
    v.txLengthText = Utf8(ui_.txLength->text());
    v.rxLengthText = Utf8(ui_.rxLength->text());
    v.scriptPath = Utf8(ui_.scriptFile->text());
    return v;
}

void ConsolePage::setValues(const app::ConsoleValues& v) {
    // Unchanged text is left alone: the cursor stays where the user is typing.
    if (Utf8(ui_.txText->toPlainText()) != v.txText) {
        QSignalBlocker quiet(ui_.txText);
        ui_.txText->setPlainText(Qs(v.txText));
    }
    ui_.textMode->setChecked(v.textMode);
    SetLabel(ui_.txLength, v.txLengthText);
    ui_.scriptFile->setText(Qs(v.scriptPath));
    setReply(v.rxText, v.rxLengthText);
}

void ConsolePage::setReply(std::string_view rxText, std::string_view rxLengthText) {
    const QString shown = DisplayText(rxText);
    if (ui_.rxText->toPlainText() != shown) ui_.rxText->setPlainText(shown);
    SetLabel(ui_.rxLength, rxLengthText);
}

void ConsolePage::attach(app::ConsolePageModel& model) {
    app::ConsolePageModel* m = &model;
    connect(ui_.sendCmd, &QPushButton::clicked, this, [m] { m->OnSendCommand(); });
    connect(ui_.txText, &QPlainTextEdit::textChanged, this, [m] { m->OnTxTextChanged(); });
    connect(ui_.clearData, &QPushButton::clicked, this, [m] { m->OnClearData(); });
    connect(ui_.textMode, &QCheckBox::clicked, this, [m] { m->OnTextModeClicked(); });
    QToolButton* browse = ui_.scriptFile->browseButton();
    disconnect(browse, &QToolButton::clicked, ui_.scriptFile, nullptr);
    connect(browse, &QToolButton::clicked, this, [m] { m->OnBrowseScript(); });
}

}  // namespace vesk::gui
