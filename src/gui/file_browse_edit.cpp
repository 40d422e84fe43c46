/*
 * Pairs a line edit with a button whose click runs browse(), which stores the picked file's path
 * through setText() and then announces it with pathChosen.
 */
#include "gui/file_browse_edit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "gui/skin.h"

namespace vesk::gui {

FileBrowseEdit::FileBrowseEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    button_->setText(QStringLiteral("..."));
    connect(button_, &QToolButton::clicked, this, &FileBrowseEdit::browse);
}

QString FileBrowseEdit::text() const { return edit_->text(); }

void FileBrowseEdit::setText(const QString& text) {
    if (edit_->text() != text) edit_->setText(text);
}

void FileBrowseEdit::browse() {
    QString path;
    {
        // The scope ends the suspension as soon as the dialog returns, before pathChosen reaches
        // its receivers.
        Skin::Suspended plainLook;
        path = QFileDialog::getOpenFileName(nullptr, QString(), edit_->text());
    }
    // An empty path means cancelled, so the old text stays and nothing is emitted.
    if (path.isEmpty()) return;
    setText(path);
    emit pathChosen(path);
}

}  // namespace vesk::gui
