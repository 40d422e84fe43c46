#pragma once
// Dialog layouts are written in dialog units: a quarter of the font's average
// character width across, an eighth of its height down. Converting at the
// window's own font keeps the proportions of the layout for any font.

#include <QFont>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace vesk::gui {

struct DialogBaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect ToPixels(const QRect& dialogUnits, DialogBaseUnits units);
QSize ToPixels(const QSize& dialogUnits, DialogBaseUnits units);

// How far a control keeps from the frame of the group box it lies in: from
// each side and from the bottom edge, dialog units.
inline constexpr int kGroupMarginX = 4;
inline constexpr int kGroupMarginY = 2;

// Converts the geometry of `form` (its size) and of each of its direct
// children from dialog units to pixels at the form's font. Drop-down lists
// keep their closed height (a template's list height includes the dropped
// part). Then KeepInsideGroupBoxes over the children.
void LayOutFromDialogUnits(QWidget* form);

// A control whose centre lies in a group box but that reaches its frame
// (the templates draw path edits and the progress bar edge to edge) is
// narrowed to keep the side margins and moved up to keep the bottom one.
void KeepInsideGroupBoxes(const std::vector<QWidget*>& widgets, DialogBaseUnits units);

}  // namespace vesk::gui
