#pragma once
// A drop-down list that says when it is about to open, so the owner can
// refresh the entries first. Its edit field shows the beginning of a long
// entry, and its dropped list is as wide as the longest entry.

#include <QComboBox>

namespace vesk::gui {

class DropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    // The dropped list is never narrower than this, in pixels.
    void setMinimumPopupWidth(int pixels) { minimumPopupWidth_ = pixels; }
    // The width the dropped list takes for the entries it holds now.
    int popupWidth() const;

    void showPopup() override;

signals:
    void aboutToDropDown();

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    int minimumPopupWidth_ = 0;
};

}  // namespace vesk::gui
