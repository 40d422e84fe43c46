#include "win32gui/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <uxtheme.h>
#include <vsstyle.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "app/app_messages.h"
#include "app/control_ids.h"
#include "win32gui/wide_text.h"
#include "win32gui/window_place.h"

namespace vesk::win32gui {

using namespace app;

namespace {

// The tab control's pages, in tab order: a page is one row here, its
// template's controls are reached by the page's dialog id.
struct TabPage {
    const char* title;
    int dialogId;
};
constexpr TabPage kTabPages[] = {
    {app::msg::kStatusTab, dialog::kStatusPage},
    {app::msg::kDebugTab, dialog::kConsolePage},
    {app::msg::kProductionTab, dialog::kProductionPage},
};
// Pages start below the tabs, in the tab control's client coordinates (at
// 96 dpi, as every pixel length here).
constexpr int kPageTop = 25;
// The Production Area's window keeps this margin around the tab control.
constexpr int kProductionTabMargin = 6;

// The buttons and check boxes whose click is one handler of the model.
struct Click {
    int id;
    void (MainWindowModel::*handler)();
};
constexpr Click kClicks[] = {
    {id::kDtr, &MainWindowModel::OnDtrClicked},
    {id::kOpen, &MainWindowModel::OnOpen},
    {id::kClose, &MainWindowModel::OnClose},
    {id::kAutoDownload, &MainWindowModel::OnAutoDownload},
    {id::kErase, &MainWindowModel::OnErase},
    {id::kDownload, &MainWindowModel::OnDownload},
    {id::kVerify, &MainWindowModel::OnVerify},
    {id::kRunApp, &MainWindowModel::OnRunApp},
    {id::kCodeCheck, &MainWindowModel::OnCodeCheck},
    {id::kDataCheck, &MainWindowModel::OnDataCheck},
    {id::kEepromCheck, &MainWindowModel::OnEepromCheck},
    {id::kCodeFile, &MainWindowModel::OnCodeFile},
    {id::kDataFile, &MainWindowModel::OnDataFile},
};

constexpr UINT_PTR kDeviceTimer = 1;
constexpr UINT_PTR kNoticeTimer = 2;
// A plugged or pulled adapter raises several device messages in a row; the
// list is read once they have settled.
constexpr UINT kDeviceSettleMs = 150;
// Long enough to read a refusal once, short enough not to linger after the
// connection is free again.
constexpr UINT kNoticeShownMs = 6000;
constexpr int kPortDropWidth = 160;
constexpr UINT kAboutCommand = 0x0010;
// Posted after a pick from the Port Number list: the box has put the
// whole entry into its edit field by then.
constexpr UINT kShowPortEntry = WM_APP + 1;

std::wstring WindowText(HWND w) {
    if (!w) return {};
    const int n = ::GetWindowTextLengthW(w);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(w, text.data(), n + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// Unchanged text is left alone: an edit being typed in keeps its caret.
void SetTextIfChanged(HWND w, const std::wstring& text) {
    if (w && WindowText(w) != text) ::SetWindowTextW(w, text.c_str());
}

bool Checked(HWND w) { return w && ::SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void SetChecked(HWND w, bool checked) {
    if (w) ::SendMessageW(w, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// A font of `points` at the window's DPI (a point is 1/72 inch).
HFONT MakeFont(const DpiScale& scale, int points, const wchar_t* face, int weight = FW_NORMAL) {
    return ::CreateFontW(-::MulDiv(points, scale.dpi, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, face);
}

// A WM_CTLCOLORSTATIC answer: the label `id` in red on the dialog's face;
// FALSE for every other label.
INT_PTR RedLabel(int id, WPARAM wParam, LPARAM lParam) {
    if (::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != id) return FALSE;
    HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, RGB(192, 0, 0));
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
}

// An empty tool tip window of `owner`'s, shown whether or not it is active.
HWND MakeToolTip(HWND owner, HINSTANCE instance) {
    return ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner,
                             nullptr, instance, nullptr);
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring ListEntry(HWND combo, int index) {
    const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return {};
    std::wstring item(static_cast<size_t>(length) + 1, L'\0');
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<size_t>(length));
    return item;
}

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(hwnd, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, boot::Session& session, PortLister listPorts,
                       bool quitOnDestroy)
    : instance_(instance),
      quitOnDestroy_(quitOnDestroy),
      bridge_([this](std::function<void()> closure) { mailbox_.post(std::move(closure)); },
              [this] { return mailbox_.onGuiThread(); },
              {.replace = [this](const std::string& text) { showLog(text, true); },
               .append = [this](const std::string& tail) { showLog(tail, false); }}) {
    model_ = std::make_unique<MainWindowModel>(*this, session, std::move(listPorts));
}

MainWindow::~MainWindow() {
    shutDown();
    if (hwnd_ && ::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
    model_.reset();
    if (logFont_) ::DeleteObject(logFont_);
    if (buttonFont_) ::DeleteObject(buttonFont_);
    if (noteFont_) ::DeleteObject(noteFont_);
    if (bigIcon_) ::DestroyIcon(bigIcon_);
    if (smallIcon_) ::DestroyIcon(smallIcon_);
}

void MainWindow::create(int showCommand) {
    // The About link's class, registered before the dialog that holds it.
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_LINK_CLASS};
    ::InitCommonControlsEx(&classes);
    ::CreateDialogParamW(instance_, MAKEINTRESOURCEW(dialog::kMain), nullptr, DialogProc,
                         reinterpret_cast<LPARAM>(this));
    if (!hwnd_) return;
    model_->InitMainWindow();
    PlaceWindow(hwnd_);
    ::ShowWindow(hwnd_, showCommand);
    ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(id::kPortNumber)), TRUE);
}

int MainWindow::run() {
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!translate(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}

namespace {

// A read-only multi-line edit asks the dialog manager for every key, Tab
// included, and does nothing with Tab.
bool ReadOnlyMultiline(HWND w) {
    wchar_t kind[16] = L"";
    ::GetClassNameW(w, kind, 16);
    const LONG style = ::GetWindowLongW(w, GWL_STYLE);
    return std::wstring_view(kind) == L"Edit" && (style & ES_MULTILINE) != 0 &&
           (style & ES_READONLY) != 0;
}

}  // namespace

bool MainWindow::translate(MSG& message) {
    if (!hwnd_) return false;
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
        (message.hwnd == hwnd_ || ::IsChild(hwnd_, message.hwnd))) {
        const bool back = ::GetKeyState(VK_SHIFT) < 0;
        if (::GetKeyState(VK_CONTROL) < 0) {
            showNextPage(back ? -1 : 1);
            return true;
        }
        if (ReadOnlyMultiline(message.hwnd)) {
            ::SendMessageW(hwnd_, WM_NEXTDLGCTL, back ? 1 : 0, FALSE);
            return true;
        }
    }
    return ::IsDialogMessageW(hwnd_, &message);
}

// Ctrl+Tab and Ctrl+Shift+Tab: the next or previous page, the focus on its
// first control when it was on the page that went.
void MainWindow::showNextPage(int step) {
    HWND tab = control(id::kTab);
    const int count = static_cast<int>(pages_.size());
    if (!tab || count == 0) return;
    const HWND before = pages_[currentPage_].hwnd;
    const int next = ((currentPage_ + step) % count + count) % count;
    ::SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(next), 0);
    onTabChanged();
    const HWND focus = ::GetFocus();
    if (!focus || focus == before || ::IsChild(before, focus)) {
        if (HWND first = ::GetNextDlgTabItem(pages_[currentPage_].hwnd, nullptr, FALSE))
            ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
}

HWND MainWindow::control(int id) const { return hwnd_ ? ::GetDlgItem(hwnd_, id) : nullptr; }

HWND MainWindow::page(int dialogId) const {
    for (const Page& p : pages_) {
        if (p.dialogId == dialogId) return p.hwnd;
    }
    return nullptr;
}

HWND MainWindow::pageControl(int dialogId, int id) const {
    HWND p = page(dialogId);
    return p ? ::GetDlgItem(p, id) : nullptr;
}

int MainWindow::pageDialogId(HWND hwnd) const {
    for (const Page& p : pages_) {
        if (p.hwnd == hwnd) return p.dialogId;
    }
    return 0;
}

// ---- the dialog ----------------------------------------------------------

INT_PTR CALLBACK MainWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<MainWindow*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
    } else {
        self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    return self ? self->onMessage(message, wParam, lParam) : FALSE;
}

INT_PTR MainWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            onInitDialog();
            return FALSE;  // create() puts the focus on the Port Number list
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Escape (IDCANCEL) leaves the main window open: a key pressed by
            // habit must not end a download. Enter has no default button.
            if (id != IDOK && id != IDCANCEL) onCommand(id, HIWORD(wParam));
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == static_cast<UINT_PTR>(id::kAboutLink) &&
                (header->code == static_cast<UINT>(NM_CLICK) ||
                 header->code == static_cast<UINT>(NM_RETURN))) {
                showAbout();
                return TRUE;
            }
            if (header->idFrom == static_cast<UINT_PTR>(id::kTab) &&
                header->code == static_cast<UINT>(TCN_SELCHANGE)) {
                onTabChanged();
                ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_CTLCOLORSTATIC:
            // The note on the locked operations is red.
            return RedLabel(id::kProductionNote, wParam, lParam);
        case WM_DRAWITEM:
            if (wParam == static_cast<WPARAM>(id::kAutoDownload)) {
                drawAutoDownload(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
                return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kAboutCommand) {
                showAbout();
                return TRUE;
            }
            return FALSE;
        case WM_DEVICECHANGE:
            onDeviceChange(wParam, lParam);
            ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_TIMER:
            if (wParam == kDeviceTimer) onDeviceTimer();
            if (wParam == kNoticeTimer) {
                ::KillTimer(hwnd_, kNoticeTimer);
                ::SetWindowTextW(pageControl(dialog::kConsolePage, id::kNotice), L"");
            }
            return TRUE;
        case kShowPortEntry:
            showPortEntry();
            return TRUE;
        case WM_CLOSE:
            // The close box, Alt+F4 and the system menu.
            if (!mayClose()) return TRUE;
            KeepWindowPlace(hwnd_);
            shutDown();
            ::DestroyWindow(hwnd_);
            return TRUE;
        case WM_DESTROY:
            if (quitOnDestroy_) ::PostQuitMessage(0);
            return FALSE;
        case WM_DPICHANGED:
            onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return TRUE;
        default:
            return FALSE;
    }
}

void MainWindow::onInitDialog() {
    scale_ = DpiScaleOf(hwnd_);
    // The About entry of the system menu, its text from string 101.
    if (HMENU menu = ::GetSystemMenu(hwnd_, FALSE)) {
        const wchar_t* entry = nullptr;
        const int length =
            ::LoadStringW(instance_, resource::kAboutEntry, reinterpret_cast<LPWSTR>(&entry), 0);
        if (length > 0) {
            const std::wstring text(entry, static_cast<size_t>(length));
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, kAboutCommand, text.c_str());
        }
    }

    bigIcon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(resource::kIcon),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(resource::kIcon),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    ::SendMessageW(control(id::kIcon), STM_SETICON, reinterpret_cast<WPARAM>(bigIcon_), 0);

    initTabPages();
    production_ =
        std::make_unique<ProductionPage>(instance_, page(dialog::kProductionPage), mailbox_, scale_,
                                         [this](bool running) { lockOperations(running); });
    model_->setPortGuard(
        [page = production_.get()](const std::string& port) { return page->holds(port); });

    // The log has no limit of its own; the box's default would cut it.
    ::SendMessageW(pageControl(dialog::kStatusPage, id::kStatusEdit), EM_SETLIMITTEXT, 0, 0);
    makeFonts();
    ::SetWindowTextW(control(id::kProductionNote),
                     Widen(app::msg::kOperationsOffWhileLineRuns).c_str());

    ::SendMessageW(control(id::kPortNumber), CB_SETDROPPEDWIDTH, scale_.px(kPortDropWidth), 0);
    ::SetWindowTextW(control(id::kAboutLink),
                     (L"<a>" + Widen(app::msg::kAboutLink) + L"</a>").c_str());
    ::SendMessageW(control(id::kProgress), PBM_SETRANGE32, 0, 100);
    ::SendMessageW(control(id::kProgress), PBM_SETPOS, 0, 0);
    // The Clear Window button lies over the tab control's top right corner.
    ::SetWindowPos(control(id::kClearWindow), HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // The DTR box's tool tip, blue on white; it relays the box's mouse
    // messages itself (subclassing), so no key or message is held back.
    toolTip_ = MakeToolTip(hwnd_, instance_);
    if (toolTip_) {
        // Themed tips ignore the colours.
        ::SetWindowTheme(toolTip_, L"", L"");
        std::wstring tip = Widen(app::msg::kDtrToolTip);
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = hwnd_;
        info.uId = reinterpret_cast<UINT_PTR>(control(id::kDtr));
        info.lpszText = tip.data();
        ::SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        ::SendMessageW(toolTip_, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 400);
        ::SendMessageW(toolTip_, TTM_SETTIPTEXTCOLOR, RGB(0, 0, 255), 0);
        ::SendMessageW(toolTip_, TTM_SETTIPBKCOLOR, RGB(255, 255, 255), 0);
        ::SendMessageW(toolTip_, TTM_ACTIVATE, TRUE, 0);
    }

    // The Port Number box's own tip, in the system's colours: the mouse is
    // over the box's edit field or its button.
    portTip_ = MakeToolTip(hwnd_, instance_);
    if (portTip_) {
        HWND box = control(id::kPortNumber);
        COMBOBOXINFO parts{};
        parts.cbSize = sizeof(parts);
        ::GetComboBoxInfo(box, &parts);
        for (HWND tool : {box, parts.hwndItem}) {
            if (!tool) continue;
            TTTOOLINFOW info{};
            info.cbSize = sizeof(info);
            info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            info.hwnd = hwnd_;
            info.uId = reinterpret_cast<UINT_PTR>(tool);
            info.lpszText = portTipText_.data();
            ::SendMessageW(portTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        }
    }
    // Why the operations are grey, over each while the line runs: a grey
    // control gets no mouse messages, so the tips are areas of the dialog.
    lockTip_ = MakeToolTip(hwnd_, instance_);
    if (lockTip_) ::SendMessageW(lockTip_, TTM_SETMAXTIPWIDTH, 0, 360);
}

void MainWindow::makeFonts() {
    const HFONT old[] = {logFont_, buttonFont_, noteFont_};
    logFont_ = MakeFont(scale_, 10, L"Arial");
    buttonFont_ = MakeFont(scale_, 18, L"Arial");
    // Why the operation buttons are grey while the Production Area's line
    // runs: 8 points, 11 pixels at 96 dpi.
    noteFont_ = MakeFont(scale_, 8, L"Microsoft Sans Serif", FW_BOLD);
    ::SendMessageW(pageControl(dialog::kStatusPage, id::kStatusEdit), WM_SETFONT,
                   reinterpret_cast<WPARAM>(logFont_), TRUE);
    ::SendMessageW(control(id::kProductionNote), WM_SETFONT, reinterpret_cast<WPARAM>(noteFont_),
                   TRUE);
    ::SendMessageW(control(id::kAutoDownload), WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_),
                   TRUE);
    for (HFONT f : old)
        if (f) ::DeleteObject(f);
}

void MainWindow::initTabPages() {
    HWND tab = control(id::kTab);
    for (const TabPage& page : kTabPages) {
        std::wstring title = Widen(page.title);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = title.data();
        const int index = static_cast<int>(pages_.size());
        ::SendMessageW(tab, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&item));
        HWND hwnd = ::CreateDialogParamW(instance_, MAKEINTRESOURCEW(page.dialogId), tab, PageProc,
                                         reinterpret_cast<LPARAM>(this));
        pages_.push_back({page.dialogId, hwnd});
    }
    RECT client{};
    ::GetClientRect(tab, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int top = scale_.px(kPageTop);
    for (const Page& p : pages_) {
        const bool console = p.dialogId == dialog::kConsolePage;
        RECT design{};
        ::GetClientRect(p.hwnd, &design);
        ::MoveWindow(p.hwnd, 0, top, width, height - top, FALSE);
        if (console) placeConsoleRow(p.hwnd, design.right);
    }
    // The status box fills its page but for a strip at the bottom edge; its
    // one-pixel frame tucks under the tab's edge at any DPI.
    ::MoveWindow(pageControl(dialog::kStatusPage, id::kStatusEdit), 1, -2, width,
                 height - top - scale_.px(8), FALSE);
    ::SendMessageW(tab, TCM_SETCURSEL, 0, 0);
    currentPage_ = 0;
    // Tab walks into the pages, which are the tab control's children.
    ::SetWindowLongPtrW(tab, GWL_EXSTYLE,
                        ::GetWindowLongPtrW(tab, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    for (size_t i = 0; i < pages_.size(); ++i) {
        ::ShowWindow(pages_[i].hwnd, i == 0 ? SW_SHOW : SW_HIDE);
    }
}

// Moved to a screen of another DPI: the system scales the dialogs'
// controls; the fonts and lengths of our own follow, in the place the
// system suggests.
void MainWindow::onDpiChanged(int dpi, const RECT& suggested) {
    scale_ = DpiScale{dpi};
    makeFonts();
    if (production_) production_->setScale(scale_);
    ::SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    ::GetClientRect(control(id::kTab), &client);
    const int top = scale_.px(kPageTop);
    for (const Page& p : pages_)
        ::MoveWindow(p.hwnd, 0, top, client.right, client.bottom - top, TRUE);
}

// The console page was drawn wider than the tab control leaves it with the
// window's fonts. Labels and buttons keep their size, so no text is cut:
// the two edits narrow to the page, Clear Data moves in from the right with
// the notice ending before it, and the send row moves to the page's bottom
// edge.
void MainWindow::placeConsoleRow(HWND console, int designWidth) {
    RECT client{};
    ::GetClientRect(console, &client);
    const int width = client.right;
    const int bottom = client.bottom;
    if (designWidth > width) {
        const int overflow = designWidth - width;
        auto move = [console](int id, int dx, int dw) {
            HWND w = ::GetDlgItem(console, id);
            const RECT r = ChildRect(w);
            ::MoveWindow(w, r.left + dx, r.top, std::max(1L, r.right - r.left + dw),
                         r.bottom - r.top, FALSE);
            return r.left + dx;
        };
        move(id::kRxText, 0, -overflow);
        move(id::kTxText, 0, -overflow);
        const int clearLeft = move(id::kClearData, -overflow, 0);
        const RECT notice = ChildRect(::GetDlgItem(console, id::kNotice));
        move(id::kNotice, 0, std::min<LONG>(0, clearLeft - scale_.px(4) - notice.right));
    }
    auto size = [](HWND w) {
        const RECT r = ChildRect(w);
        return SIZE{r.right - r.left, r.bottom - r.top};
    };
    HWND send = ::GetDlgItem(console, id::kSendCmd);
    HWND mode = ::GetDlgItem(console, id::kTextMode);
    HWND script = ::GetDlgItem(console, id::kScriptFile);
    HWND browse = ::GetDlgItem(console, id::kScriptBrowse);
    const SIZE s = size(send), m = size(mode), f = size(script), b = size(browse);
    const int gap = scale_.px(3);
    ::MoveWindow(send, scale_.px(10), bottom - s.cy - gap, s.cx, s.cy, FALSE);
    ::MoveWindow(mode, s.cx + scale_.px(70), bottom - m.cy - gap, m.cx, m.cy, FALSE);
    const int x = s.cx + m.cx + scale_.px(90);
    // The script box and its button end inside the page.
    const int scriptWidth =
        std::max(scale_.px(40), std::min<int>(f.cx, width - scale_.px(4) - b.cx - x));
    ::MoveWindow(script, x, bottom - f.cy - gap, scriptWidth, f.cy, FALSE);
    ::MoveWindow(browse, x + scriptWidth, bottom - f.cy - gap, b.cx, f.cy, FALSE);
}

INT_PTR CALLBACK MainWindow::PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<MainWindow*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    } else {
        self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    return self ? self->onPageMessage(hwnd, message, wParam, lParam) : FALSE;
}

INT_PTR MainWindow::onPageMessage(HWND pageHwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (production_ && pageHwnd == page(dialog::kProductionPage))
        return production_->onMessage(message, wParam, lParam);
    switch (message) {
        case WM_INITDIALOG:
            return FALSE;
        case WM_COMMAND:
            onPageCommand(pageDialogId(pageHwnd), LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            // The refusal line is red.
            return RedLabel(id::kNotice, wParam, lParam);
        default:
            return FALSE;
    }
}

void MainWindow::onCommand(int id, int code) {
    MainWindowModel& m = *model_;
    if (id == id::kPortNumber) {
        if (code == CBN_DROPDOWN) m.OnPortDropDown();
        if (code == CBN_SELCHANGE || code == CBN_CLOSEUP)
            ::PostMessageW(hwnd_, kShowPortEntry, 0, 0);
        return;
    }
    if (id == id::kMcuType) {
        if (code == CBN_SELCHANGE) m.OnMcuTypeChanged();
        return;
    }
    if (code != BN_CLICKED) return;
    if (id == id::kClearWindow) {
        m.OnClearWindow();
        ::ShowWindow(control(id::kClearWindow), SW_HIDE);
        return;
    }
    for (const Click& click : kClicks) {
        if (click.id == id) {
            (m.*click.handler)();
            return;
        }
    }
}

void MainWindow::onPageCommand(int dialogId, int id, int code) {
    if (dialogId == dialog::kStatusPage && id == id::kStatusEdit) {
        HWND clear = control(id::kClearWindow);
        if (code == EN_SETFOCUS) ::ShowWindow(clear, SW_SHOW);
        if (code == EN_KILLFOCUS) {
            // A click on the button itself must still reach it.
            POINT at{};
            ::GetCursorPos(&at);
            const bool pressing =
                ::WindowFromPoint(at) == clear && (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
            if (!pressing) ::ShowWindow(clear, SW_HIDE);
        }
        return;
    }
    if (dialogId != dialog::kConsolePage) return;
    ConsolePageModel& console = model_->console();
    switch (id) {
        case id::kSendCmd:
            if (code == BN_CLICKED) console.OnSendCommand();
            break;
        case id::kTxText:
            if (code == EN_CHANGE && !txTextQuiet_) console.OnTxTextChanged();
            break;
        case id::kClearData:
            if (code == BN_CLICKED) console.OnClearData();
            break;
        case id::kTextMode:
            if (code == BN_CLICKED) console.OnTextModeClicked();
            break;
        case id::kScriptBrowse:
            if (code == BN_CLICKED) console.OnBrowseScript();
            break;
        default:
            break;
    }
}

void MainWindow::onTabChanged() {
    HWND tab = control(id::kTab);
    const int selected = static_cast<int>(::SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    if (selected < 0 || selected >= static_cast<int>(pages_.size())) return;
    ::ShowWindow(pages_[currentPage_].hwnd, SW_HIDE);
    currentPage_ = selected;
    setProductionLayout(pages_[currentPage_].dialogId == dialog::kProductionPage);
    ::ShowWindow(pages_[currentPage_].hwnd, SW_SHOW);
}

void MainWindow::setProductionLayout(bool on) {
    if (on == productionLayout_) return;
    productionLayout_ = on;
    HWND tab = control(id::kTab);
    if (on) {
        ::GetWindowRect(hwnd_, &designWindow_);
        designTab_ = ChildRect(tab);
        hiddenForProduction_.clear();
        for (HWND c = ::GetWindow(hwnd_, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            if (c == tab || !::IsWindowVisible(c)) continue;
            hiddenForProduction_.push_back(c);
            ::ShowWindow(c, SW_HIDE);
        }
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT free = monitor.rcWork;
        const int designWidth = designWindow_.right - designWindow_.left;
        const int designHeight = designWindow_.bottom - designWindow_.top;
        const int width = std::min<int>(std::max(scale_.px(kProductionWindowWidth), designWidth),
                                        free.right - free.left);
        const int height = std::min<int>(std::max(scale_.px(kProductionWindowHeight), designHeight),
                                         free.bottom - free.top);
        const int left = std::clamp<int>(designWindow_.left, free.left, free.right - width);
        const int top = std::clamp<int>(designWindow_.top, free.top, free.bottom - height);
        ::SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        const int margin = scale_.px(kProductionTabMargin);
        ::MoveWindow(tab, margin, margin, client.right - 2 * margin, client.bottom - 2 * margin,
                     TRUE);
    } else {
        ::SetWindowPos(hwnd_, nullptr, designWindow_.left, designWindow_.top,
                       designWindow_.right - designWindow_.left,
                       designWindow_.bottom - designWindow_.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ::MoveWindow(tab, designTab_.left, designTab_.top, designTab_.right - designTab_.left,
                     designTab_.bottom - designTab_.top, TRUE);
        for (HWND c : hiddenForProduction_) ::ShowWindow(c, SW_SHOW);
        hiddenForProduction_.clear();
        // The line may have started or stopped meanwhile.
        lockOperations(operationsLocked_);
    }
    if (HWND p = page(dialog::kProductionPage)) {
        RECT client{};
        ::GetClientRect(tab, &client);
        const int top = scale_.px(kPageTop);
        ::MoveWindow(p, 0, top, client.right, client.bottom - top, TRUE);
    }
}

// The model turns the operations off; the note at the bottom edge says why.
void MainWindow::lockOperations(bool locked) {
    operationsLocked_ = locked;
    const MainPageLock look = model_->setProductionRunning(locked);
    if (productionLayout_) return;  // shown when the main page comes back
    ::ShowWindow(control(id::kProductionNote), look.noteShown ? SW_SHOW : SW_HIDE);
    ::ShowWindow(control(id::kBottomLabel), look.bottomLabelShown ? SW_SHOW : SW_HIDE);
    // The note spans the edge; the system menu still has the About entry.
    ::ShowWindow(control(id::kAboutLink), locked ? SW_HIDE : SW_SHOW);
    if (!lockTip_) return;
    lockTipText_ = Widen(look.toolTip);
    for (int id : kLockedWhileProductionRuns) {
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.uFlags = TTF_SUBCLASS;
        info.hwnd = hwnd_;
        info.uId = static_cast<UINT_PTR>(id);
        // Called again when the main page comes back: one tool per control.
        ::SendMessageW(lockTip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        if (lockTipText_.empty()) continue;
        info.rect = ChildRect(control(id));
        info.lpszText = lockTipText_.data();
        ::SendMessageW(lockTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
}

// Ports come and go as DBT_DEVTYP_PORT (and, for a window that asked,
// device-interface) events; a memory stick's volume is no business of ours.
void MainWindow::onDeviceChange(WPARAM event, LPARAM data) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header && header->dbch_devicetype != DBT_DEVTYP_PORT &&
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return;
    }
    (event == DBT_DEVICEARRIVAL ? arrivalPending_ : removalPending_) = true;
    ::SetTimer(hwnd_, kDeviceTimer, kDeviceSettleMs, nullptr);  // restarts a running one
}

void MainWindow::onDeviceTimer() {
    ::KillTimer(hwnd_, kDeviceTimer);
    const bool removal = removalPending_;
    const bool arrival = arrivalPending_;
    removalPending_ = arrivalPending_ = false;
    if (removal) model_->OnDeviceChange(DeviceEvent::RemoveComplete);
    if (arrival) model_->OnDeviceChange(DeviceEvent::Arrival);
}

void MainWindow::drawAutoDownload(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    if (HTHEME theme = ::OpenThemeData(item.hwndItem, L"BUTTON")) {
        const int state = disabled ? PBS_DISABLED : pushed ? PBS_PRESSED : PBS_NORMAL;
        ::DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &r, nullptr);
        ::CloseThemeData(theme);
    } else {
        ::DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    }
    const std::wstring text = WindowText(item.hwndItem);
    HGDIOBJ oldFont =
        ::SelectObject(dc, buttonFont_ ? buttonFont_ : ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, disabled ? ::GetSysColor(COLOR_GRAYTEXT) : RGB(0, 255, 0));
    RECT textRect = r;
    if (pushed) ::OffsetRect(&textRect, 1, 1);
    // Its Alt+ letter is underlined once the keyboard is in use, as on the
    // system's own buttons.
    const UINT prefix = (item.itemState & ODS_NOACCEL) != 0 ? DT_HIDEPREFIX : 0;
    ::DrawTextW(dc, text.c_str(), -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | prefix);
    ::SelectObject(dc, oldFont);
    if ((item.itemState & ODS_FOCUS) != 0) {
        ::InflateRect(&r, -scale_.px(4), -scale_.px(4));
        ::DrawFocusRect(dc, &r);
    }
}

std::wstring MainWindow::shownEntry(int listId, const std::wstring& entry) const {
    if (listId != id::kPortNumber) return entry;
    return Widen(PortBoxText(Narrow(entry)));
}

// The entries are "<port> #<driver>", wider than the box; the device name
// is what tells ports apart.
void MainWindow::showPortEntry() {
    HWND box = control(id::kPortNumber);
    if (!box) return;
    const int index = static_cast<int>(::SendMessageW(box, CB_GETCURSEL, 0, 0));
    const std::wstring entry = index >= 0 ? ListEntry(box, index) : std::wstring();
    if (index >= 0) {
        // Set through the box, which keeps its selection; the edit field's
        // own change would search the list anew.
        SetTextIfChanged(box, shownEntry(id::kPortNumber, entry));
        ::SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
    }
    if (!portTip_) return;
    portTipText_ = entry;
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof(parts);
    ::GetComboBoxInfo(box, &parts);
    for (HWND tool : {box, parts.hwndItem}) {
        if (!tool) continue;
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.hwnd = hwnd_;
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = portTipText_.data();
        ::SendMessageW(portTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    }
}

void MainWindow::openProductionJob(const std::wstring& path) {
    if (!production_) return;  // no window was made
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].dialogId != dialog::kProductionPage) continue;
        ::SendMessageW(control(id::kTab), TCM_SETCURSEL, i, 0);
        onTabChanged();
    }
    production_->model().openJob(Narrow(path));
}

void MainWindow::showAbout() {
    ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(dialog::kAbout), hwnd_, AboutProc, 0);
}

bool MainWindow::mayClose() {
    const std::optional<std::string_view> question =
        model_ ? model_->CloseQuestion() : std::nullopt;
    if (!question) return true;
    // No is the default: Enter by habit keeps the chip's programming going.
    return ::MessageBoxW(hwnd_, Widen(*question).c_str(), Widen(app::msg::kProgramName).c_str(),
                         MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void MainWindow::shutDown() {
    if (!bridge_.close()) return;
    if (toolTip_) ::SendMessageW(toolTip_, TTM_ACTIVATE, FALSE, 0);
    if (portTip_) ::SendMessageW(portTip_, TTM_ACTIVATE, FALSE, 0);
    if (lockTip_) ::SendMessageW(lockTip_, TTM_ACTIVATE, FALSE, 0);
    if (hwnd_) ::KillTimer(hwnd_, kDeviceTimer);
    if (production_) production_->shutDown();
    if (model_) model_->stopWorkers();
}

// ---- WindowPort ----------------------------------------------------------

void MainWindow::enableControl(int id, bool enabled) {
    bridge_.call([this, id, enabled] {
        if (HWND w = control(id)) ::EnableWindow(w, enabled);
    });
}

void MainWindow::enablePageControl(int page, int id, bool enabled) {
    bridge_.call([this, page, id, enabled] {
        if (HWND w = pageControl(page, id)) ::EnableWindow(w, enabled);
    });
}

void MainWindow::showControl(int id, bool visible) {
    bridge_.call([this, id, visible] {
        if (HWND w = control(id)) ::ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
    });
}

void MainWindow::focusControl(int id) {
    bridge_.call([this, id] {
        if (HWND w = control(id))
            ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(w), TRUE);
    });
}

// The progress control counts in int: ranges beyond it are scaled down by a
// shift that the positions share.
void MainWindow::setProgressRange(uint32_t low, uint32_t high) {
    bridge_.call([this, low, high] {
        int shift = 0;
        while ((high >> shift) > static_cast<uint32_t>(INT_MAX)) ++shift;
        progressShift_ = shift;
        ::SendMessageW(control(id::kProgress), PBM_SETRANGE32, static_cast<WPARAM>(low >> shift),
                       static_cast<LPARAM>(high >> shift));
    });
}

void MainWindow::setProgressPos(uint32_t pos) {
    bridge_.call([this, pos] {
        ::SendMessageW(control(id::kProgress), PBM_SETPOS,
                       static_cast<WPARAM>(pos >> progressShift_), 0);
    });
}

void MainWindow::appendLogText(std::string_view tail) { bridge_.appendLog(tail); }

void MainWindow::replaceLogText(std::string_view text) { bridge_.replaceLog(text); }

// Only the new tail goes into the box, so a Show costs what was appended,
// not the length of the log.
void MainWindow::showLog(const std::string& text, bool replace) {
    HWND edit = pageControl(dialog::kStatusPage, id::kStatusEdit);
    if (!edit) return;
    if (replace) {
        logAfterCr_ = false;
        ::SetWindowTextW(edit, ForEdit(text, logAfterCr_).c_str());
        ::SendMessageW(edit, EM_SETSEL, 0, 0);
        ::SendMessageW(edit, WM_VSCROLL, SB_TOP, 0);
    } else {
        const std::wstring wide = ForEdit(text, logAfterCr_);
        const LRESULT end = ::GetWindowTextLengthW(edit);
        ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
        if (!wide.empty())
            ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
        ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    }
}

void MainWindow::showNotice(std::string_view text) {
    bridge_.call([this, text = std::string(text)] {
        ::SetWindowTextW(pageControl(dialog::kConsolePage, id::kNotice), Widen(text).c_str());
        ::SetTimer(hwnd_, kNoticeTimer, kNoticeShownMs, nullptr);
    });
}

// Modal, OK button only, the program's name as caption.
void MainWindow::messageBox(std::string_view text) {
    bridge_.call([this, text = std::string(text)] {
        ::MessageBoxW(hwnd_, Widen(text).c_str(), Widen(app::msg::kProgramName).c_str(), MB_OK);
    });
}

BoundValues MainWindow::readControls() {
    return bridge_.call([this] {
        BoundValues v;
        v.dtr = Checked(control(id::kDtr));
        v.codePath = Narrow(WindowText(control(id::kCodePath)));
        v.codeCrcText = Narrow(WindowText(control(id::kCodeCrc)));
        v.code = Checked(control(id::kCodeCheck));
        v.data = Checked(control(id::kDataCheck));
        v.dataPath = Narrow(WindowText(control(id::kDataPath)));
        v.dataCrcText = Narrow(WindowText(control(id::kDataCrc)));
        v.eeprom = Checked(control(id::kEepromCheck));
        return v;
    });
}

void MainWindow::writeControls(const BoundValues& values) {
    bridge_.call([this, v = values] {
        SetChecked(control(id::kDtr), v.dtr);
        SetTextIfChanged(control(id::kCodePath), Widen(v.codePath));
        SetTextIfChanged(control(id::kCodeCrc), Widen(v.codeCrcText));
        SetChecked(control(id::kCodeCheck), v.code);
        SetChecked(control(id::kDataCheck), v.data);
        SetTextIfChanged(control(id::kDataPath), Widen(v.dataPath));
        SetTextIfChanged(control(id::kDataCrc), Widen(v.dataCrcText));
        SetChecked(control(id::kEepromCheck), v.eeprom);
    });
}

void MainWindow::setControlChecked(int id, bool checked) {
    bridge_.call([this, id, checked] { SetChecked(control(id), checked); });
}

void MainWindow::setListEntries(int listId, const std::vector<std::string>& entries, int selected) {
    bridge_.call([this, listId, entries, selected] {
        HWND combo = control(listId);
        if (!combo) return;
        ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (const std::string& entry : entries) {
            ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(entry).c_str()));
        }
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        // A long entry in a narrow box shows its beginning.
        ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
        if (listId == id::kPortNumber) {
            fitDroppedWidth(combo, entries);
            showPortEntry();
        }
    });
}

// The open list is as wide as its widest entry, so each shows whole.
void MainWindow::fitDroppedWidth(HWND combo, const std::vector<std::string>& entries) {
    int widest = scale_.px(kPortDropWidth);
    if (HDC dc = ::GetDC(combo)) {
        const auto font = reinterpret_cast<HFONT>(::SendMessageW(combo, WM_GETFONT, 0, 0));
        const HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
        // The list's item margins and its scroll bar beside the text.
        const int beside =
            2 * ::GetSystemMetrics(SM_CXEDGE) + scale_.px(8) + ::GetSystemMetrics(SM_CXVSCROLL);
        for (const std::string& entry : entries) {
            const std::wstring text = Widen(entry);
            SIZE size{};
            if (::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
                widest = std::max(widest, static_cast<int>(size.cx) + beside);
        }
        if (old) ::SelectObject(dc, old);
        ::ReleaseDC(combo, dc);
    }
    // Wine's box drops a width narrower than the one it has and falls back
    // to its own, too narrow; the second call then sets it.
    for (int i = 0; i < 2; ++i)
        ::SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest), 0);
}

void MainWindow::selectListEntry(int listId, int index) {
    bridge_.call([this, listId, index] {
        if (HWND combo = control(listId)) {
            ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            if (listId == id::kPortNumber) showPortEntry();
        }
    });
}

// Typed text that is neither the selected entry nor what the box shows of
// it leaves the list without a selection.
int MainWindow::selectedListIndex(int listId) {
    return bridge_.call([this, listId] {
        HWND combo = control(listId);
        if (!combo) return -1;
        const int index = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
        if (index < 0) return -1;
        const std::wstring item = ListEntry(combo, index);
        const std::wstring text = WindowText(combo);
        return text == item || text == shownEntry(listId, item) ? index : -1;
    });
}

void MainWindow::setControlText(int id, std::string_view text) {
    bridge_.call([this, id, text = std::string(text)] {
        HWND w = control(id);
        if (!w) w = pageControl(dialog::kConsolePage, id);
        if (!w) w = pageControl(dialog::kStatusPage, id);
        if (w) ::SetWindowTextW(w, Widen(text).c_str());
    });
}

std::string MainWindow::chooseOpenFile(std::string_view title, std::string_view filter) {
    return bridge_.call([this, title = Widen(title), filter = WindowsFilter(filter)] {
        std::wstring file(32768, L'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof(ofn);
        ofn.hwndOwner = hwnd_;
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
        ofn.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER;
        if (!::GetOpenFileNameW(&ofn)) return std::string();
        file.resize(file.find(L'\0'));
        return Narrow(file);
    });
}

bool MainWindow::pageControlChecked(int page, int id) {
    return bridge_.call([this, page, id] { return Checked(pageControl(page, id)); });
}

// Keeps the window responsive while it waits: every message, the workers'
// calls included, is served; wake() posts one so the loop looks again.
void MainWindow::waitUntil(const std::function<bool()>& done) {
    MSG message{};
    while (!done() && !bridge_.closing()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // The program's loop must still see its end.
            if (got == 0) ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (!translate(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

void MainWindow::wake() {
    mailbox_.post([] {});
}

ConsoleValues MainWindow::readConsoleControls() {
    return bridge_.call([this] {
        const int page = dialog::kConsolePage;
        ConsoleValues v;
        v.txText = Narrow(WindowText(pageControl(page, id::kTxText)));
        v.textMode = Checked(pageControl(page, id::kTextMode));
        v.txLengthText = Narrow(WindowText(pageControl(page, id::kTxLength)));
        v.rxLengthText = Narrow(WindowText(pageControl(page, id::kRxLength)));
        v.scriptPath = Narrow(WindowText(pageControl(page, id::kScriptFile)));
        return v;
    });
}

void MainWindow::writeConsoleControls(const ConsoleValues& values) {
    bridge_.call([this, v = values] {
        const int page = dialog::kConsolePage;
        txTextQuiet_ = true;
        SetTextIfChanged(pageControl(page, id::kTxText), ForEdit(v.txText));
        txTextQuiet_ = false;
        SetChecked(pageControl(page, id::kTextMode), v.textMode);
        SetTextIfChanged(pageControl(page, id::kTxLength), Widen(v.txLengthText));
        SetTextIfChanged(pageControl(page, id::kScriptFile), Widen(v.scriptPath));
        SetTextIfChanged(pageControl(page, id::kRxText), ForEdit(v.rxText));
        SetTextIfChanged(pageControl(page, id::kRxLength), Widen(v.rxLengthText));
    });
}

// Writing the reply text leaves its view at the top.
void MainWindow::writeConsoleReply(std::string_view rxText, std::string_view rxLengthText) {
    bridge_.call([this, rx = ForEdit(rxText), length = Widen(rxLengthText)] {
        SetTextIfChanged(pageControl(dialog::kConsolePage, id::kRxText), rx);
        SetTextIfChanged(pageControl(dialog::kConsolePage, id::kRxLength), length);
    });
}

}  // namespace vesk::win32gui
