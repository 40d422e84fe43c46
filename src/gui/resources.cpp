/*
 * Registers the compiled-in Qt resources and installs the font substitutions, both through one
 * entry point.
 */
#include "gui/resources.h"

#include <QtCore/qglobal.h>

#include <QFont>
#include <QStringList>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitVeskResources() { Q_INIT_RESOURCE(vesk); }

namespace vesk::gui {

void InitResources() {
    // The static's initialiser runs both steps on the first call only; later calls find it already
    // set.
    static const bool done = (InitVeskResources(), UseStockFonts(), true);
    (void)done;
}

void UseStockFonts() {
    const QStringList stock{QStringLiteral("Liberation Sans"),
                            QStringLiteral("WenQuanYi Micro Hei")};
    for (const char* named : {"Microsoft Sans Serif", "MS Shell Dlg", "Arial"}) {
        QFont::insertSubstitutions(QString::fromLatin1(named), stock);
    }
}

}  // namespace vesk::gui
