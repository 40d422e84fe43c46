#pragma once
// Page 1 of the tab control, "Debug Area": the command console's controls.
// The console's behaviour is attached by its own code through control().

#include <QWidget>
#include <utility>
#include <vector>

#include "ui_console_page.h"

namespace vesk::gui {

class ConsolePage : public QWidget {
    Q_OBJECT
public:
    explicit ConsolePage(QWidget* parent = nullptr);

    // The page's control with this id (ids of this page only), or nullptr.
    QWidget* control(int id) const;
    Ui::ConsolePage& ui() { return ui_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::ConsolePage ui_;
    // The layout in dialog units, as the form describes it.
    QSize designSize_;
    std::vector<std::pair<QWidget*, QRect>> design_;
};

}  // namespace vesk::gui
