#include "gui/file_dialog.h"

#include <QFileDialog>
#include <QScreen>
#include <QWidget>

#include "gui/skin.h"

namespace vesk::gui {

namespace {
// Name, size, type and date columns side by side, and a dozen rows.
constexpr QSize kRoomy(880, 540);
}  // namespace

QString ChooseOpenFile(QWidget* near, const QString& title, const QString& filter) {
    Skin::Suspended plainLook;
    // No parent: the file dialog must not inherit the window's style sheet.
    QFileDialog dialog(nullptr, title, QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The descriptions carry their patterns already, as users know them.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setViewMode(QFileDialog::Detail);
    QSize size = kRoomy;
    if (QScreen* screen = near ? near->screen() : nullptr) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
        dialog.move(screen->availableGeometry().center() - QPoint(size.width(), size.height()) / 2);
    }
    dialog.resize(size);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace vesk::gui
