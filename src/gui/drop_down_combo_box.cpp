#include "gui/drop_down_combo_box.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>

namespace vesk::gui {

int DropDownComboBox::popupWidth() const {
    QAbstractItemView* list = view();
    // The entries' own width as the list draws them, its frame and a
    // scroll bar that a long list shows.
    const int entries = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                        list->verticalScrollBar()->sizeHint().width();
    return std::max({minimumPopupWidth_, width(), entries});
}

void DropDownComboBox::setShownText(std::function<QString(const QString&)> shown) {
    shown_ = std::move(shown);
    // A pick from the list, and a selection made by the program alike.
    connect(this, &QComboBox::activated, this, &DropDownComboBox::showSelected);
    connect(this, &QComboBox::currentIndexChanged, this, &DropDownComboBox::showSelected);
    showSelected();
}

void DropDownComboBox::showSelected() {
    const int index = currentIndex();
    const QString entry = index >= 0 ? itemText(index) : QString();
    setToolTip(entry);
    QLineEdit* edit = lineEdit();
    if (!shown_ || !edit || index < 0) return;
    const QString shown = shown_(entry);
    if (edit->text() != shown) edit->setText(shown);
    edit->setCursorPosition(0);
}

int DropDownComboBox::selectedIndex() const {
    const int index = currentIndex();
    if (index < 0) return -1;
    const QString text = currentText();
    const QString entry = itemText(index);
    if (text == entry || (shown_ && text == shown_(entry))) return index;
    return -1;
}

void DropDownComboBox::showPopup() {
    emit aboutToDropDown();
    view()->setMinimumWidth(popupWidth());
    QComboBox::showPopup();
}

// Taking the focus selects the whole entry and scrolls the edit field to its
// end; a port entry is wider than the box, and its beginning (the device
// path) is what tells ports apart. The selection is kept, from the end
// back, so typing still replaces it. A click places the caret itself.
void DropDownComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    QLineEdit* edit = lineEdit();
    if (!edit || event->reason() == Qt::MouseFocusReason) return;
    const auto length = static_cast<int>(edit->text().size());
    if (edit->hasSelectedText() && edit->selectedText().size() == length) {
        edit->setSelection(length, -length);
    } else {
        edit->setCursorPosition(0);
    }
}

}  // namespace vesk::gui
