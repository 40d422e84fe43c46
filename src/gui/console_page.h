#pragma once
// Page 1 of the tab control, "Debug Area": the command console's controls.
// The console's behaviour is attached by its own code through control().

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window_port.h"
#include "ui_console_page.h"

namespace vesk::app {
class ConsolePageModel;
}

namespace vesk::gui {

class ConsolePage : public QWidget {
    Q_OBJECT
public:
    explicit ConsolePage(QWidget* parent = nullptr);

    // The page's control with this id (ids of this page only), or nullptr.
    QWidget* control(int id) const;
    Ui::ConsolePage& ui() { return ui_; }

    // The page's bound values. The reply edit is the model's: it is written,
    // never read back.
    app::ConsoleValues values() const;
    void setValues(const app::ConsoleValues& values);
    // The reply edit (its view left at the top) and the Rx length label.
    void setReply(std::string_view rxText, std::string_view rxLengthText);
    // A refusal the user must see while this page is in front (the status
    // log, which has it too, is on the other page): shown in the notice line
    // above the replies for a few seconds.
    void showNotice(std::string_view text);
    QLabel* noticeLabel() const { return ui_.notice; }

    // Forwards the page's notifications to the model's handlers; the script
    // box's browse button goes through the model's file dialog as well.
    void attach(app::ConsolePageModel& model);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::ConsolePage ui_;
    QTimer* noticeTimer_ = nullptr;
    // The layout in dialog units, as the form describes it.
    QSize designSize_;
    std::vector<std::pair<QWidget*, QRect>> design_;
};

}  // namespace vesk::gui
