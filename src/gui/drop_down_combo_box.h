#pragma once
// A drop-down list that says when it is about to open, so the owner can
// refresh the entries first.

#include <QComboBox>

namespace vesk::gui {

class DropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        emit aboutToDropDown();
        QComboBox::showPopup();
    }

signals:
    void aboutToDropDown();
};

}  // namespace vesk::gui
