#pragma once

namespace vesk::gui {
// Registers res/vesk.qrc (skin, icons); the library is static, so the
// program has to ask for them. Safe to call more than once.
void initResources();
}  // namespace vesk::gui
