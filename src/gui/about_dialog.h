#pragma once
// The About box.

#include <QDialog>

#include "ui_about_dialog.h"

namespace vesk::gui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

private:
    Ui::AboutDialog ui_;
};

}  // namespace vesk::gui
