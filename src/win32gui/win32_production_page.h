#pragma once
// The Production Area page on Windows: a pure view over
// app::ProductionPageModel, as the Qt page is. The header (the job's lines,
// the counters of the run and of the day, Open Job…, Start, Stop) is made of
// common controls; the tiles are painted by one child window with GDI, one
// tile per port, as many to a row as fit, scrolling when they do not. Tiles
// repaint at most once per the model's repaint interval, however many events
// the workers send.
//
// Threads: every member is for the GUI thread. The model reaches it through
// the window's mailbox, which must outlive this page.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <uxtheme.h>

#include <functional>
#include <string>
#include <vector>

#include "app/production_page_model.h"
#include "win32gui/dpi_scale.h"
#include "win32gui/win32_mailbox.h"

namespace vesk::win32gui {

class ProductionPage {
public:
    // Fills `page`, an empty child dialog of the tab control.
    // `runningChanged` hears when a run begins and when it has fully ended.
    // Lengths and fonts are scaled to `scale`'s DPI.
    ProductionPage(HINSTANCE instance, HWND page, GuiMailbox& mailbox, DpiScale scale,
                   std::function<void(bool)> runningChanged);
    ~ProductionPage();
    ProductionPage(const ProductionPage&) = delete;
    ProductionPage& operator=(const ProductionPage&) = delete;

    // The page dialog's messages; FALSE when not handled here.
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);

    app::ProductionPageModel& model() { return model_; }
    // The window moved to a screen of another DPI.
    void setScale(DpiScale scale);
    bool holds(const std::string& port) const { return model_.holds(port); }
    void shutDown() { model_.shutDown(); }

    HWND control(int id) const { return ::GetDlgItem(page_, id); }
    HWND tileArea() const { return tiles_; }
    // The tiles as last painted, and where each lies in the tile area.
    const std::vector<app::Tile>& shownTiles() const { return shown_; }
    RECT tileRect(size_t index) const;

private:
    static LRESULT CALLBACK TileAreaProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onTileAreaMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void makeFonts();
    void makeControls();
    void layout();
    void placeTiles();
    void showPage();
    void scheduleRepaint();
    void repaint();
    void paintTiles(HDC dc, const RECT& client);
    // `bars` is the progress bars' theme, or null for the classic look.
    void paintTile(HDC dc, HTHEME bars, const RECT& r, const app::Tile& tile);
    void scrollTo(int y);
    void chooseJob();

    HINSTANCE instance_;
    HWND page_;
    HWND tiles_ = nullptr;
    std::vector<HWND> captions_;  // one per header row
    HWND runCaption_ = nullptr;
    HWND dayCaption_ = nullptr;
    GuiMailbox& mailbox_;
    std::function<void(bool)> runningChanged_;
    DpiScale scale_;
    HFONT bold_ = nullptr;
    HFONT counter_ = nullptr;
    HFONT state_ = nullptr;
    HFONT serial_ = nullptr;
    HFONT port_ = nullptr;
    HFONT detail_ = nullptr;
    std::vector<app::Tile> shown_;
    int columns_ = 1;
    int tileWidth_ = 0;
    int tileHeight_ = 0;
    int scroll_ = 0;
    bool repaintPending_ = false;
    app::ProductionPageModel model_;  // last: its workers report into the members above
};

}  // namespace vesk::win32gui
