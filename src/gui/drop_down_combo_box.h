#pragma once
// A drop-down list that says when it is about to open, so the owner can
// refresh the entries first. Its edit field shows the beginning of a long
// entry, and its dropped list is as wide as the longest entry.

#include <QComboBox>
#include <functional>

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

    // What the closed box shows of an entry (the whole entry when unset);
    // the whole entry is its tool tip.
    void setShownText(std::function<QString(const QString&)> shown);
    // Shows the selected entry as setShownText says.
    void showSelected();
    // The selected entry, or -1 when the edit field holds text the user
    // typed that is neither an entry nor what the box shows of it.
    int selectedIndex() const;

signals:
    void aboutToDropDown();

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    int minimumPopupWidth_ = 0;
    std::function<QString(const QString&)> shown_;
};

}  // namespace vesk::gui
