#pragma once
// Dialog layouts are written in dialog units: a quarter of the font's average
// character width across, an eighth of its height down. Converting at the
// window's own font keeps the proportions of the layout for any font.

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace vesk::gui {

struct DialogBaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

DialogBaseUnits baseUnitsOf(const QFont& font);
QRect toPixels(const QRect& dialogUnits, DialogBaseUnits units);
QSize toPixels(const QSize& dialogUnits, DialogBaseUnits units);

// Converts the geometry of `form` (its size) and of each of its direct
// children from dialog units to pixels at the form's font. Drop-down lists
// keep their closed height (a template's list height includes the dropped
// part).
void layOutFromDialogUnits(QWidget* form);

}  // namespace vesk::gui
