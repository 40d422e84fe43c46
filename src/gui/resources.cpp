#include "gui/resources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initVeskResources() { Q_INIT_RESOURCE(vesk); }

namespace vesk::gui {

void initResources() {
    static const bool done = (initVeskResources(), true);
    (void)done;
}

}  // namespace vesk::gui
