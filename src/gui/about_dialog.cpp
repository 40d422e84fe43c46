#include "gui/about_dialog.h"

#include "gui/dialog_units.h"

namespace vesk::gui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    ui_.setupUi(this);
    // Under a parent with a style sheet (the skinned main window) the
    // children's fonts resolve against the application's font instead of
    // this dialog's; hand them the dialog's own.
    for (auto* child : findChildren<QWidget*>()) child->setFont(font());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    LayOutFromDialogUnits(this);
    setFixedSize(size());
    const QSize iconSize(32, 32);
    ui_.aboutIcon->resize(iconSize);
    ui_.aboutIcon->setPixmap(QPixmap(QStringLiteral(":/icons/app32.png")));
    connect(ui_.ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vesk::gui
