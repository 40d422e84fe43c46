/*
 * Shows the production model as header texts, counters, buttons and a scrolling field of tiles,
 * and passes the user's clicks to that model. Model callbacks drive the updates: a tile change
 * starts a timer, and its tick, or a page change at once, runs repaint, which copies the changed
 * tiles into shown_ and refreshes the header. The tile area is one window that paints itself from
 * shown_, the sizes placeTiles worked out and the scroll position. So placeTiles has to run after
 * a change of width, scale or tile count, before the next paint.
 */
#include "win32gui/win32_production_page.h"

#include <commctrl.h>
#include <commdlg.h>
#include <uxtheme.h>
#include <vsstyle.h>

#include <algorithm>
#include <chrono>

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "app/tile_sizes.h"
#include "win32gui/wide_text.h"

namespace vesk::win32gui {

using namespace app;

namespace {

constexpr wchar_t kTileAreaClass[] = L"VeskProductionTiles";
constexpr UINT_PTR kRepaintTimer = 1;

// Lengths at 96 dpi, scaled to the window's.
using namespace app::tile_sizes;
constexpr int kCaptionPx = 13;
constexpr int kTileCorner = 12;
constexpr int kTilePad = 8;
constexpr int kBarHeight = 12;
constexpr int kMargin = 6;
constexpr int kRowHeight = 18;
constexpr int kCaptionWidth = 110;
constexpr int kButtonWidth = 150;
constexpr int kButtonHeight = 36;
constexpr int kCounterWidth = 280;
// One wheel notch and one click on a scroll arrow both move the tiles this far.
constexpr int kWheelStep = 60;
constexpr COLORREF kErrorColour = RGB(0xc0, 0x39, 0x2b);
constexpr COLORREF kTileBorder = RGB(0x8a, 0x96, 0xa8);

// A tile's lines from top to bottom, each as high as its font and the
// space below it, at the window's DPI.
struct TileLines {
    // placeTiles takes the tile's height from the sum and paintTile steps down by the single
    // heights, so a new line must be in total() as well or the last one runs out of the tile.
    int port, state, bar, serial, result, hint;
    int total() const { return port + state + bar + serial + result + hint; }
};

TileLines LinesAt(const DpiScale& s) {
    return {.port = s.px(kPortPx + 6),
            .state = s.px(kStatePx + 8),
            .bar = s.px(kBarHeight + 6),
            .serial = s.px(kSerialPx + 6),
            // Three lines: the reason of a failure is read whole.
            .result = 3 * s.px(kDetailPx + 3),
            .hint = s.px(kPortPx + 6)};
}

COLORREF Colour(Rgb c) { return RGB(c.r, c.g, c.b); }

// The negative height asks for the height of the characters without the font's internal leading.
// The caller owns the font and must delete it.
HFONT PixelFont(const DpiScale& scale, int px, bool bold) {
    return ::CreateFontW(-scale.px(px), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, L"Microsoft Sans Serif");
}

std::wstring WindowText(HWND w) {
    const int n = ::GetWindowTextLengthW(w);
    // One character more than the length, since GetWindowTextW also writes a terminator; the
    // resize below cuts it off again.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(w, text.data(), n + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// Skips the write when the text is the same, so frequent refreshes do not make the controls
// flicker. The comparison comes after ForEdit, because the control holds the text with its "\r\n"
// line ends. A null window is ignored.
void SetTextIfChanged(HWND w, std::string_view utf8) {
    const std::wstring text = ForEdit(utf8);
    if (w && WindowText(w) != text) ::SetWindowTextW(w, text.c_str());
}

// The header's rows: a caption and the model's value beside it. A value of
// one line that is too long ends in "…" rather than wrapping out of its row;
// a path keeps its file name.
using Header = ProductionPageModel::Header;
// `value` points to a member of Header, so showPage can fill the rows in one loop without naming
// the fields.
struct HeaderRow {
    const char* caption;
    int id;
    std::string Header::*value;
    DWORD style;
};
constexpr DWORD kOneLine = SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS;
// The order here is the order down the page. layout() pairs captions_ with these rows by index, so
// makeControls must create the captions in the same order.
constexpr HeaderRow kHeaderRows[] = {
    {app::msg::kJobCaption, id::kJobName, &Header::job, kOneLine},
    {app::msg::kChipCaption, id::kJobChip, &Header::chip, kOneLine},
    {app::msg::kImagesCaption, id::kJobImages, &Header::images, SS_LEFT},
    {app::msg::kSerialCaption, id::kJobSerial, &Header::serial, kOneLine},
    {app::msg::kRecordsCaption, id::kJobRecords, &Header::records,
     SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS},
    {app::msg::kPortsCaption, id::kJobPorts, &Header::ports, kOneLine},
};

struct ButtonRow {
    const char* text;
    int id;
};
constexpr ButtonRow kButtons[] = {
    {app::msg::kOpenJob, id::kOpenJob},
    {app::msg::kStart, id::kStartLine},
    {app::msg::kStop, id::kStopLine},
};

}  // namespace

// The model's callbacks capture `this`, so the page must stay at one address while the model
// lives. The controls are made after the fonts they are given, and are placed and filled once they
// exist.
ProductionPage::ProductionPage(HINSTANCE instance, HWND page, GuiMailbox& mailbox, DpiScale scale,
                               std::function<void(bool)> runningChanged)
    : instance_(instance),
      page_(page),
      mailbox_(mailbox),
      runningChanged_(std::move(runningChanged)),
      scale_(scale),
      model_([this](std::function<void()> closure) { mailbox_.post(std::move(closure)); },
             {.tilesChanged = [this] { scheduleRepaint(); },
              .pageChanged = [this] { repaint(); },
              .runningChanged =
                  [this](bool running) {
                      if (runningChanged_) runningChanged_(running);
                  }}) {
    makeFonts();
    makeControls();
    layout();
    showPage();
}

void ProductionPage::makeFonts() {
    // The old fonts are deleted only after the six new ones exist. A new handle therefore cannot
    // take an old one's value, which setScale relies on when it looks for controls still holding
    // an old font.
    const HFONT old[] = {bold_, counter_, state_, serial_, port_, detail_};
    bold_ = PixelFont(scale_, kCaptionPx, true);
    counter_ = PixelFont(scale_, kCounterPx, true);
    state_ = PixelFont(scale_, kStatePx, true);
    serial_ = PixelFont(scale_, kSerialPx, true);
    port_ = PixelFont(scale_, kPortPx, true);
    detail_ = PixelFont(scale_, kDetailPx, false);
    for (HFONT f : old)
        if (f) ::DeleteObject(f);
}

void ProductionPage::setScale(DpiScale scale) {
    scale_ = scale;
    // Kept only to compare with: makeFonts has deleted these fonts by the time the loop runs. The
    // tile fonts need no such step, since paintTile reads them from the members at each paint.
    const HFONT old[] = {bold_, counter_};
    makeFonts();
    // The header's controls were given the fonts by name when made.
    for (HWND c = ::GetWindow(page_, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        // A control with the page's own font matches neither old handle and keeps what it has.
        const auto font = reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0));
        if (font == old[0]) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(bold_), FALSE);
        if (font == old[1])
            ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(counter_), FALSE);
    }
    layout();
}

ProductionPage::~ProductionPage() {
    // Shut down first, while the members its callbacks use still exist.
    model_.shutDown();
    for (HFONT f : {bold_, counter_, state_, serial_, port_, detail_})
        if (f) ::DeleteObject(f);
}

void ProductionPage::makeControls() {
    // The class gets no background brush; paintTiles fills the whole area itself.
    WNDCLASSW tileClass{};
    tileClass.lpfnWndProc = TileAreaProc;
    tileClass.hInstance = instance_;
    tileClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    tileClass.lpszClassName = kTileAreaClass;
    ::RegisterClassW(&tileClass);  // fails harmlessly when a second window registers it again

    // Position and size are placeholders until layout() runs. A null `font` stands for the page's
    // own font.
    auto make = [this](const wchar_t* cls, const std::string& text, DWORD style, int id,
                       HFONT font) {
        HWND w = ::CreateWindowExW(0, cls, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                                   10, 10, page_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   instance_, nullptr);
        HFONT f = font ? font : reinterpret_cast<HFONT>(::SendMessageW(page_, WM_GETFONT, 0, 0));
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
        return w;
    };
    for (const HeaderRow& row : kHeaderRows) {
        // Captions share the id -1 and cannot be found by it, so their handles are kept.
        // SS_NOPREFIX shows an "&" in a text as it is instead of underlining the next letter.
        captions_.push_back(make(L"STATIC", row.caption, SS_LEFT | SS_NOPREFIX, -1, bold_));
        make(L"STATIC", "", row.style | SS_NOPREFIX, row.id, nullptr);
    }
    runCaption_ = make(L"STATIC", app::msg::kRunCaption, SS_LEFT, -1, bold_);
    make(L"STATIC", "", SS_LEFT | SS_NOPREFIX, id::kRunCounters, counter_);
    dayCaption_ = make(L"STATIC", app::msg::kDayCaption, SS_LEFT, -1, bold_);
    make(L"STATIC", "", SS_LEFT | SS_NOPREFIX, id::kDayCounters, counter_);
    for (const ButtonRow& b : kButtons)
        make(L"BUTTON", b.text, BS_PUSHBUTTON | WS_TABSTOP, b.id, counter_);
    make(L"STATIC", "", SS_LEFT | SS_NOPREFIX, id::kJobError, bold_);
    make(L"STATIC", "", SS_LEFT | SS_NOPREFIX, id::kLineHint, counter_);
    // `this` travels as the creation parameter, and TileAreaProc stores it with the window at
    // WM_NCCREATE.
    tiles_ = ::CreateWindowExW(
        0, kTileAreaClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 10, 10, page_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id::kTileArea)), instance_, this);
}

// Captions and values on the left, the counters in the middle, the buttons
// on the right; below them the refusal, the line's hint and the tiles.
void ProductionPage::layout() {
    // The moves below ask for no repaint of their own; the page is invalidated once when
    // everything is in place.
    RECT client{};
    ::GetClientRect(page_, &client);
    const int width = client.right;
    const int margin = scale_.px(kMargin), rowHeight = scale_.px(kRowHeight);
    const int captionWidth = scale_.px(kCaptionWidth), counterWidth = scale_.px(kCounterWidth);
    const int buttonWidth = scale_.px(kButtonWidth), buttonHeight = scale_.px(kButtonHeight);
    const int gap = scale_.px(12), spacing = scale_.px(6), below = scale_.px(4);
    // Worked out from the right edge inwards. At 96 dpi and a width of 900 the buttons start at
    // 900 - 6 - 150 = 744 and the counters at 744 - 12 - 280 = 452; the values start at 116 and
    // are 452 - 12 - 116 = 324 wide. The lower bounds keep positions and widths positive in a
    // narrow window.
    const int buttonsLeft = std::max(margin, width - margin - buttonWidth);
    const int countersLeft = std::max(margin, buttonsLeft - gap - counterWidth);
    const int valueLeft = margin + captionWidth;
    const int valueWidth = std::max(scale_.px(40), countersLeft - gap - valueLeft);
    int y = margin;
    for (size_t i = 0; i < captions_.size(); ++i) {
        // captions_[i] was made from kHeaderRows[i], so the index finds the value that belongs
        // beside it.
        const int valueId = kHeaderRows[i].id;
        // Up to three images: code, data or EEPROM.
        const int lines = valueId == id::kJobImages ? 3 : 1;
        ::MoveWindow(captions_[i], margin, y, captionWidth, rowHeight, FALSE);
        ::MoveWindow(control(valueId), valueLeft, y, valueWidth, rowHeight * lines, FALSE);
        y += rowHeight * lines;
    }
    const int counterHeight = scale_.px(kCounterPx + 8);
    ::MoveWindow(runCaption_, countersLeft, margin, counterWidth, rowHeight, FALSE);
    ::MoveWindow(control(id::kRunCounters), countersLeft, margin + rowHeight, counterWidth,
                 counterHeight, FALSE);
    const int dayTop = margin + rowHeight + counterHeight + spacing;
    ::MoveWindow(dayCaption_, countersLeft, dayTop, counterWidth, rowHeight, FALSE);
    ::MoveWindow(control(id::kDayCounters), countersLeft, dayTop + rowHeight, counterWidth,
                 counterHeight, FALSE);
    int buttonTop = margin;
    for (const ButtonRow& b : kButtons) {
        ::MoveWindow(control(b.id), buttonsLeft, buttonTop, buttonWidth, buttonHeight, FALSE);
        buttonTop += buttonHeight + spacing;
    }
    // Continues below the lower of the header rows and the buttons. At 96 dpi the rows end at 6 +
    // 8 * 18 = 150 and the buttons at 6 + 3 * 42 = 132, so the refusal starts at 154.
    y = std::max(y, buttonTop) + below;
    ::MoveWindow(control(id::kJobError), margin, y, width - 2 * margin, 2 * rowHeight, FALSE);
    // The refusal keeps its two rows even when empty, so the tiles stay put when one comes or
    // goes.
    y += 2 * rowHeight;
    const int hintHeight = 2 * scale_.px(kCounterPx + 4);
    ::MoveWindow(control(id::kLineHint), margin, y, width - 2 * margin, hintHeight, FALSE);
    y += hintHeight + below;
    ::MoveWindow(tiles_, margin, y, width - 2 * margin,
                 std::max(scale_.px(10), static_cast<int>(client.bottom) - y - margin), FALSE);
    // Called directly as well, because the tile area gets no WM_SIZE when its size stays the same,
    // while the scale may have changed.
    placeTiles();
    ::InvalidateRect(page_, nullptr, TRUE);
}

// Tiles wrap to the rows the width allows; the area scrolls for the rest.
void ProductionPage::placeTiles() {
    RECT area{};
    ::GetClientRect(tiles_, &area);
    const int width = area.right;
    const int spacing = scale_.px(kTileSpacing), least = scale_.px(kTileMinWidth);
    // n columns need n tiles and n - 1 gaps; one gap added to the width makes that a plain
    // division. With tiles of at least 200 and gaps of 10, a width of 640 gives 650 / 210 = 3
    // columns, and each tile then widens to (640 - 20) / 3 = 206. An area too narrow for one tile
    // still gets one column of the least width.
    columns_ = std::clamp((width + spacing) / (least + spacing), 1, kMostColumns);
    tileWidth_ = std::max(least, (width - (columns_ - 1) * spacing) / columns_);
    // Port line, state, bar, serial number, three lines of result, hint.
    tileHeight_ = 2 * scale_.px(kTilePad) + LinesAt(scale_).total();
    // Rounded up: 7 tiles in 3 columns take (7 + 2) / 3 = 3 rows. No tiles give 0 rows and no
    // content height.
    const int rows = (static_cast<int>(shown_.size()) + columns_ - 1) / columns_;
    const int content = rows * tileHeight_ + std::max(0, rows - 1) * spacing;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range's end is inclusive, hence the 1 less. Windows hides the bar when the page covers
    // the whole range.
    info.nMax = std::max(0, content - 1);
    info.nPage = static_cast<UINT>(std::max(1L, area.bottom));
    // Pulls the position back when fewer tiles or a taller area leave less to scroll. Content of
    // 900 in an area of 300 allows 600 at most.
    scroll_ = std::clamp(scroll_, 0, std::max(0, content - static_cast<int>(area.bottom)));
    // Setting this can show or hide the bar, which changes the client width; the WM_SIZE that
    // follows comes back here with the new width.
    info.nPos = scroll_;
    ::SetScrollInfo(tiles_, SB_VERT, &info, TRUE);
}

// In client coordinates of the tile area, filled row by row. With 3 columns index 4 is the second
// tile of the second row. Tiles scrolled out at the top get negative values. Needs the columns and
// sizes of the last placeTiles.
RECT ProductionPage::tileRect(size_t index) const {
    const int i = static_cast<int>(index);
    const int spacing = scale_.px(kTileSpacing);
    const int left = (i % columns_) * (tileWidth_ + spacing);
    const int top = (i / columns_) * (tileHeight_ + spacing) - scroll_;
    return RECT{left, top, left + tileWidth_, top + tileHeight_};
}

// Reads everything from the model again, so it can be called after any change without knowing what
// changed.
void ProductionPage::showPage() {
    const Header h = model_.header();
    for (const HeaderRow& row : kHeaderRows) SetTextIfChanged(control(row.id), h.*row.value);
    SetTextIfChanged(control(id::kJobError), h.error);
    SetTextIfChanged(control(id::kRunCounters), model_.runCounters());
    SetTextIfChanged(control(id::kDayCounters), model_.dayCounters());
    SetTextIfChanged(control(id::kLineHint), model_.lineHint());
    ::EnableWindow(control(id::kOpenJob), model_.openJobEnabled());
    ::EnableWindow(control(id::kStartLine), model_.startEnabled());
    ::EnableWindow(control(id::kStopLine), model_.stopEnabled());
}

// Gathers a burst of tile changes into one repaint: while a timer is pending, further calls do
// nothing and their changes wait for its tick. The model sets the pace, and a delay of zero or
// less becomes 1 ms.
void ProductionPage::scheduleRepaint() {
    if (repaintPending_) return;
    repaintPending_ = true;
    const auto delay = model_.repaintDelay(std::chrono::steady_clock::now());
    ::SetTimer(page_, kRepaintTimer, static_cast<UINT>(std::max<long long>(1, delay.count())),
               nullptr);
}

void ProductionPage::repaint() {
    // A Windows timer repeats until it is killed. A page change also gets here before the tick and
    // takes the waiting tile changes along, so the pending timer has nothing left to do.
    if (repaintPending_) ::KillTimer(page_, kRepaintTimer);
    // Cleared before the changes are taken, so a later change can set a new timer.
    repaintPending_ = false;
    const TileBoard::Changes changes = model_.takeTileChanges(std::chrono::steady_clock::now());
    if (changes.tileCountChanged) {
        // Resized before the tiles are placed and copied: placeTiles counts shown_, and the
        // indexes of new tiles must already exist.
        shown_.resize(model_.board().size());
        placeTiles();
    }
    for (const auto& [index, tile] : changes.tiles)
        if (index < shown_.size()) shown_[index] = tile;
    if (changes.tileCountChanged || !changes.tiles.empty())
        ::InvalidateRect(tiles_, nullptr, FALSE);
    showPage();
}

// The dialog runs its own message loop, so page and model can change while it is open. Cancelling
// leaves the current job alone.
void ProductionPage::chooseJob() {
    wchar_t file[MAX_PATH] = L"";
    // `ofn` holds only pointers, so the filter and title strings must outlive the call.
    const std::wstring filter = WindowsFilter(app::msg::kJobFileFilter);
    const std::wstring title = Widen(app::msg::kOpenJobTitle);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    // Owned by the top-level window, so the whole window is disabled while the dialog is open and
    // not just this page.
    ofn.hwndOwner = ::GetAncestor(page_, GA_ROOT);
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (::GetOpenFileNameW(&ofn)) model_.openJob(Narrow(file));
}

// Answers as a dialog procedure does: TRUE for a message dealt with, FALSE for one left to the
// default handling. WM_CTLCOLORSTATIC is the exception and returns a brush.
INT_PTR ProductionPage::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            switch (LOWORD(wParam)) {
                case id::kOpenJob:
                    chooseJob();
                    return TRUE;
                case id::kStartLine:
                    model_.start();
                    return TRUE;
                case id::kStopLine:
                    model_.stop();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_TIMER:
            if (wParam != kRepaintTimer) return FALSE;
            repaint();
            return TRUE;
        case WM_SIZE:
            layout();
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            // The refusal line is red.
            auto* label = reinterpret_cast<HWND>(lParam);
            if (::GetDlgCtrlID(label) != id::kJobError) return FALSE;
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, kErrorColour);
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            // The brush fills the label behind its text, so it has the same colour as the text
            // background set above. A system brush is shared and must not be deleted.
            return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        default:
            return FALSE;
    }
}

// ---- the tile area ---------------------------------------------------------

LRESULT CALLBACK ProductionPage::TileAreaProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    // WM_NCCREATE carries the page's pointer. Messages that arrive before it find none and get the
    // default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ProductionPage*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // tiles_ is set only when CreateWindowExW returns. Until then messages go to the default
    // procedure, because the page's handler works on tiles_.
    if (self && self->tiles_ == hwnd) return self->onTileAreaMessage(message, wParam, lParam);
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT ProductionPage::onTileAreaMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the paint covers it all
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(tiles_, &ps);
            RECT client{};
            ::GetClientRect(tiles_, &client);
            // Drawn off screen first, so a repaint does not flicker.
            HDC memory = ::CreateCompatibleDC(dc);
            // Made to match the window's DC: a new memory DC holds a monochrome bitmap of one
            // pixel, and a bitmap compatible with that would have no colours. The size is kept at
            // 1 or more for an empty area.
            HBITMAP bitmap = ::CreateCompatibleBitmap(dc, std::max(1L, client.right),
                                                      std::max(1L, client.bottom));
            // The former bitmap goes back before the deletion below, since GDI does not delete a
            // bitmap that is still selected into a DC.
            HGDIOBJ old = ::SelectObject(memory, bitmap);
            paintTiles(memory, client);
            ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
            ::SelectObject(memory, old);
            ::DeleteObject(bitmap);
            ::DeleteDC(memory);
            ::EndPaint(tiles_, &ps);
            return 0;
        }
        // Draws straight into the caller's DC, for a caller that wants the picture of the window
        // elsewhere, such as WM_PRINT.
        case WM_PRINTCLIENT: {
            RECT client{};
            ::GetClientRect(tiles_, &client);
            paintTiles(reinterpret_cast<HDC>(wParam), client);
            return 0;
        }
        case WM_SIZE:
            // A new width can change the number of columns and so move every tile, hence the full
            // redraw.
            placeTiles();
            ::InvalidateRect(tiles_, nullptr, FALSE);
            return 0;
        case WM_VSCROLL: {
            SCROLLINFO info{};
            info.cbSize = sizeof(info);
            info.fMask = SIF_ALL;
            ::GetScrollInfo(tiles_, SB_VERT, &info);
            int y = info.nPos;
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    y -= scale_.px(kWheelStep);
                    break;
                case SB_LINEDOWN:
                    y += scale_.px(kWheelStep);
                    break;
                case SB_PAGEUP:
                    y -= static_cast<int>(info.nPage);
                    break;
                case SB_PAGEDOWN:
                    y += static_cast<int>(info.nPage);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // Taken from the scroll info because the message itself carries only 16 bits
                    // of the position.
                    y = info.nTrackPos;
                    break;
                default:
                    break;
            }
            // May be out of range here; scrollTo limits it. Codes not handled above, such as
            // SB_ENDSCROLL, leave the current position and so change nothing.
            scrollTo(y);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // Turning the wheel forward gives a positive delta and moves towards the top.
            // Multiplying before dividing keeps the part notches of fine wheels: a delta of 30
            // moves 30 * 60 / 120 = 15 pixels at 96 dpi.
            scrollTo(scroll_ -
                     GET_WHEEL_DELTA_WPARAM(wParam) * scale_.px(kWheelStep) / WHEEL_DELTA);
            return 0;
        default:
            return ::DefWindowProcW(tiles_, message, wParam, lParam);
    }
}

void ProductionPage::scrollTo(int y) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ::GetScrollInfo(tiles_, SB_VERT, &info);
    // The same limit as in placeTiles, read back from the bar: with an nMax of 899 and a page of
    // 300 it is 600. Content that fits gives 0.
    const int most = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
    y = std::clamp(y, 0, most);
    // At either end of the range nothing moves, so nothing is redrawn.
    if (y == scroll_) return;
    scroll_ = y;
    // Only the position is written; range and page stay as placeTiles set them.
    info.fMask = SIF_POS;
    info.nPos = y;
    ::SetScrollInfo(tiles_, SB_VERT, &info, TRUE);
    ::InvalidateRect(tiles_, nullptr, FALSE);
}

// Covers the whole of `client`, gaps included, because the area's background is never erased
// separately. The theme handle is opened for each paint and is null when visual styles are off;
// paintTile then draws a plain bar.
void ProductionPage::paintTiles(HDC dc, const RECT& client) {
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    // The progress bars in the system's own look where it has one.
    HTHEME bars = ::OpenThemeData(tiles_, L"PROGRESS");
    for (size_t i = 0; i < shown_.size(); ++i) {
        const RECT r = tileRect(i);
        // Tiles wholly above or below the view are skipped, so a paint costs little more with many
        // tiles than with the few in sight.
        if (r.bottom < 0 || r.top > client.bottom) continue;
        paintTile(dc, bars, r, shown_[i]);
    }
    if (bars) ::CloseThemeData(bars);
}

// `y` runs down the tile from one line to the next by the heights of LinesAt, the same ones that
// gave the tile its height. The DC's own pen, brush and font are put back before returning.
void ProductionPage::paintTile(HDC dc, HTHEME bars, const RECT& r, const Tile& tile) {
    const TileLook look = LookOf(ToneOf(tile.phase));
    HBRUSH background = ::CreateSolidBrush(Colour(look.background));
    HPEN border = ::CreatePen(PS_SOLID, 1, kTileBorder);
    // The old objects are kept so that ours can be taken out of the DC before they are deleted.
    HGDIOBJ oldBrush = ::SelectObject(dc, background);
    HGDIOBJ oldPen = ::SelectObject(dc, border);
    const int corner = scale_.px(kTileCorner);
    ::RoundRect(dc, r.left, r.top, r.right, r.bottom, corner, corner);
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldBrush);
    ::DeleteObject(border);
    ::DeleteObject(background);

    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, Colour(look.text));
    HGDIOBJ oldFont = ::GetCurrentObject(dc, OBJ_FONT);
    const TileLines lines = LinesAt(scale_);
    const int left = r.left + scale_.px(kTilePad + 2);
    const int right = r.right - scale_.px(kTilePad + 2);
    int y = r.top + scale_.px(kTilePad);
    // Draws one line at `y` and moves `y` below it, so the order of the calls is the order in the
    // tile. DT_NOPREFIX keeps an "&" in a text visible.
    auto text = [&](HFONT font, const std::string& utf8, int height, UINT format) {
        ::SelectObject(dc, font);
        const std::wstring wide = Widen(utf8);
        RECT line{left, y, right, y + height};
        ::DrawTextW(dc, wide.c_str(), -1, &line, format | DT_NOPREFIX);
        y += height;
    };
    // Port on the left, its adapter on the right of the same line.
    const int portLine = lines.port;
    ::SelectObject(dc, detail_);
    {
        // Drawn without the helper, so that `y` stays where it is and the port lands on the same
        // line.
        const std::wstring adapter = Widen(AdapterText(tile));
        RECT line{left, y, right, y + portLine};
        ::DrawTextW(dc, adapter.c_str(), -1, &line,
                    DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    text(port_, tile.port, portLine, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    text(state_, StateText(tile), lines.state, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

    const int barTop = y + scale_.px(2);
    RECT bar{left, barTop, right, barTop + scale_.px(kBarHeight)};
    RECT fill = bar;
    // A percentage outside 0 to 100 is limited, so the fill never leaves the bar. Multiplied
    // before the division: 37 percent of a bar 200 wide is 7400 / 100 = 74.
    fill.right = bar.left + (bar.right - bar.left) * std::clamp(tile.percent, 0, 100) / 100;
    if (bars) {
        ::DrawThemeBackground(bars, dc, PP_BAR, 0, &bar, nullptr);
        // At 0 percent the fill has no width and is left out.
        if (fill.right > fill.left)
            ::DrawThemeBackground(bars, dc, PP_FILL, PBFS_NORMAL, &fill, nullptr);
    } else {
        ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_WINDOW));
        ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNSHADOW));
        if (fill.right > fill.left) ::FillRect(dc, &fill, ::GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    // At 96 dpi the line is 18 high: 2 above the bar, 12 for the bar and 4 below.
    y += lines.bar;

    text(serial_, SerialText(tile), lines.serial, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The one text that wraps; the others in the tile stay on a single line.
    text(detail_, ResultText(tile), lines.result, DT_LEFT | DT_WORDBREAK | DT_END_ELLIPSIS);
    text(port_, HintText(tile), lines.hint, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, oldFont);
}

}  // namespace vesk::win32gui
