#pragma once
// A tool tip for one control with its own colours and delay: shown when the
// pointer has rested on the control for `delayMs`, hidden when it leaves or
// clicks. The events reach it through an event filter on the control, so
// no event of the control is held back.

#include <QLabel>
#include <QTimer>

namespace vesk::gui {

class ToolTip : public QLabel {
    Q_OBJECT
public:
    explicit ToolTip(QWidget* owner);

    void addTool(QWidget* tool, const QString& text);
    void setDelayTime(int ms) { timer_.setInterval(ms); }
    int delayTime() const { return timer_.interval(); }
    void setTipColors(const QColor& text, const QColor& background);
    void activate(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void popUp();

    QWidget* tool_ = nullptr;
    QTimer timer_;
    bool active_ = false;
};

}  // namespace vesk::gui
