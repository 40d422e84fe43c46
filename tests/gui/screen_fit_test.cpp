// The window on a 1366×768 laptop screen: with the Production Area in front
// it stays inside the screen, Start and Stop lie inside it, and sixteen
// tiles wrap and scroll rather than widen the page. The offscreen platform
// is given a screen of that size before the application starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/control_ids.h"
#include "gui/production_page.h"
#include "qt_env.h"

namespace vesk::gui {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;

// Runs before the test environment creates the application.
const bool kLaptopScreen = [] {
    const fs::path config = fs::temp_directory_path() /
                            ("vesk_screen_1366x768_" + std::to_string(::getpid()) + ".json");
    std::ofstream(config) << R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": )"
                          << kScreenWidth << R"(, "height": )" << kScreenHeight
                          << R"(, "logicalDpi": 96}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    return true;
}();

// Whether `widget` is whole inside `window` and every parent between them
// (a parent clips what reaches past it).
bool WhollyInside(const QWidget* widget, const QWidget* window) {
    if (!widget->isVisibleTo(window)) return false;
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        const QRect there(widget->mapTo(parent, QPoint(0, 0)), widget->size());
        if (!parent->rect().contains(there)) return false;
        if (parent == window) return true;
    }
    return false;
}

TEST(ScreenFit, ProductionAreaKeepsTheWindowOnALaptopScreen) {
    ASSERT_TRUE(kLaptopScreen);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(free.size(), QSize(kScreenWidth, kScreenHeight));

    testing::Window w;
    MainDialog& dialog = *w.dialog;
    // Placed low and to the right, where the grown window would reach past
    // both edges.
    dialog.move(700, 400);
    ASSERT_TRUE(waitUntil([&] { return dialog.pos() == QPoint(700, 400); }));
    ProductionPage* page = dialog.productionPage();
    auto* tab = qobject_cast<QTabWidget*>(dialog.control(app::id::kTab));
    tab->setCurrentWidget(page);
    // Sixteen ports: more tiles than fit in one screen.
    for (int i = 0; i < 16; ++i) page->board().addPort("/dev/ttyUSB" + std::to_string(i), false);
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 16; }));
    QCoreApplication::processEvents();

    EXPECT_TRUE(free.contains(dialog.frameGeometry()))
        << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " "
        << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height();
    EXPECT_GT(dialog.width(), 1000);  // it did grow for the page
    for (const QPushButton* button :
         {page->startButton(), page->stopButton(), page->openJobButton()})
        EXPECT_TRUE(WhollyInside(button, &dialog)) << button->text().toStdString();
    // The tiles wrap within the page's width and scroll down.
    const auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    for (const ProductionTile* tile : page->tiles())
        EXPECT_LE(tile->mapTo(scroll->widget(), QPoint(0, 0)).x() + tile->width(),
                  scroll->viewport()->width());
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }))
        << scroll->widget()->height() << " in " << scroll->viewport()->height();

    // Back on the Status Area the dialog has its own size again.
    tab->setCurrentIndex(0);
    EXPECT_LT(dialog.width(), 1000);
}

}  // namespace
}  // namespace vesk::gui
