#pragma once
// An edit with a browse button that opens the file-open dialog (in the plain
// look) and puts the chosen path into the edit.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace vesk::gui {

class FileBrowseEdit : public QWidget {
    Q_OBJECT
public:
    explicit FileBrowseEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* browseButton() const { return button_; }

signals:
    void pathChosen(const QString& path);

private:
    void browse();

    QLineEdit* edit_;
    QToolButton* button_;
};

}  // namespace vesk::gui
