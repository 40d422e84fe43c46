/*
 * Turns layouts drawn in dialog units into pixels for the font in use. LayOutFromDialogUnits
 * measures the font, scales and collects the form's child widgets, pulls them inside their group
 * boxes, then scales the form itself. It overwrites the geometry it reads, so a second call on the
 * same form would scale it again.
 */
#include "gui/dialog_units.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QWidget>
#include <vector>

namespace vesk::gui {

namespace {

int MulDiv(int value, int mul, int div) {
    // Rounded to nearest, halves away from zero.
    long long p = static_cast<long long>(value) * mul;
    // Half the divisor is added before a truncating division: 14/4 gives (14+2)/4 = 4, and -14/4
    // gives -4.
    return static_cast<int>(p >= 0 ? (p + div / 2) / div : (p - div / 2) / div);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves the width per letter pair, rounding up: 390 pixels give 390/26 = 15, then (15+1)/2 =
    // 8.
    return {(width / 26 + 1) / 2, metrics.height()};
}

QRect ToPixels(const QRect& r, DialogBaseUnits u) {
    return {MulDiv(r.x(), u.x, 4), MulDiv(r.y(), u.y, 8), MulDiv(r.width(), u.x, 4),
            MulDiv(r.height(), u.y, 8)};
}

QSize ToPixels(const QSize& s, DialogBaseUnits u) {
    return {MulDiv(s.width(), u.x, 4), MulDiv(s.height(), u.y, 8)};
}

void KeepInsideGroupBoxes(const std::vector<QWidget*>& widgets, DialogBaseUnits units) {
    const int side = MulDiv(kGroupMarginX, units.x, 4);
    const int bottom = MulDiv(kGroupMarginY, units.y, 8);
    for (QWidget* group : widgets) {
        if (!qobject_cast<QGroupBox*>(group)) continue;
        const QRect inner = group->geometry().adjusted(side, 0, -side, -bottom);
        for (QWidget* widget : widgets) {
            QRect r = widget->geometry();
            if (qobject_cast<QGroupBox*>(widget) || !group->geometry().contains(r.center())) {
                continue;
            }
            if (r.left() < inner.left()) r.setLeft(inner.left());
            if (r.right() > inner.right()) r.setRight(inner.right());
            // The sides are trimmed, but the bottom is moved, so the height stays as it was.
            if (r.bottom() > inner.bottom()) r.moveBottom(inner.bottom());
            widget->setGeometry(r);
        }
    }
}

void LayOutFromDialogUnits(QWidget* form) {
    const DialogBaseUnits units = BaseUnitsOf(form->font());
    std::vector<QWidget*> widgets;
    for (QObject* child : form->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Child windows are skipped because their geometry is not relative to the form.
        if (!widget || widget->isWindow()) continue;
        QRect r = ToPixels(widget->geometry(), units);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            r.setHeight(combo->sizeHint().height());
        }
        widget->setGeometry(r);
        widgets.push_back(widget);
    }
    KeepInsideGroupBoxes(widgets, units);
    form->resize(ToPixels(form->size(), units));
}

}  // namespace vesk::gui
