#pragma once
// The file-open dialog every chooser of the window uses: the plain look
// (the skin is off while it is open), room for its columns, and filters
// that read as their descriptions only.

#include <QString>

class QWidget;

namespace vesk::gui {

// The chosen path, or "" when the user cancelled. `filter` as Qt takes it
// ("Job Files(*.toml) (*.toml *.TOML);;All Files(*.*) (*)"); the list of
// patterns after each description is not shown. `near` gives the screen.
QString ChooseOpenFile(QWidget* near, const QString& title, const QString& filter);

}  // namespace vesk::gui
