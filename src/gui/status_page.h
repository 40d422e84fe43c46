#pragma once
// Page 0 of the tab control, "Status Area": the read-only status box that
// shows the StatusLog, and the hidden run-state label of the console.

#include <QWidget>

#include "ui_status_page.h"

namespace vesk::gui {

class StatusPage : public QWidget {
    Q_OBJECT
public:
    explicit StatusPage(QWidget* parent = nullptr);

    QPlainTextEdit* statusEdit() const { return ui_.statusEdit; }
    QLabel* runStateLabel() const { return ui_.runState; }

    // The log's text uses "\r\n" line ends; the box shows each as one break.
    // appendText adds at the end and scrolls so the last line is in view;
    // setText replaces everything and leaves the view at the top.
    void appendText(std::string_view tail);
    void setText(std::string_view text);

signals:
    void statusFocusIn();
    void statusFocusOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Ui::StatusPage ui_;
    bool followEnd_ = false;  // the view keeps the log's last line in view
};

// The log's bytes as the box shows them: UTF-8, carriage returns dropped.
QString DisplayText(std::string_view text);

}  // namespace vesk::gui
