/*
 * Paints the job header and the grid of port tiles from the texts and states the model hands out,
 * and passes button clicks back to it. A tile change starts a single-shot timer whose end calls
 * repaint(); a page change calls repaint() at once. repaint() takes the collected changes, matches
 * the number of tile widgets to the board, fills the changed tiles and then refreshes header,
 * counters and buttons. Tiles are laid out anew when more of them are needed or when the
 * viewport's width allows a different number of columns.
 */
#include "gui/production_page.h"

#include <fmt/format.h>

#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/app_messages.h"
#include "app/tile_sizes.h"
#include "gui/file_dialog.h"
#include "gui/skin.h"

namespace vesk::gui {

namespace {

// The length comes from the view, so the text need not end in a zero byte.
QString Qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A colour of 192, 57, 43 becomes rgb(192,57,43), a form style sheets accept.
QString CssRgb(app::Rgb c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b); }

using namespace app::tile_sizes;

QFont Sized(const QFont& base, int px, bool bold) {
    QFont f = base;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QLabel* Label(QWidget* parent, const QFont& font, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(parent);
    l->setFont(font);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

// showPage() runs on every repaint; comparing first leaves a label alone while its text stays the
// same.
void SetTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

}  // namespace

// ProductionTile ---------------------------------------------------------------

ProductionTile::ProductionTile(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("productionTile"));
    setMinimumWidth(kTileMinWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(10, 6, 10, 6);
    box->setSpacing(2);
    auto* top = new QHBoxLayout;
    port_ = Label(this, Sized(font(), kPortPx, true));
    adapter_ = Label(this, Sized(font(), kDetailPx, false), Qt::AlignRight);
    top->addWidget(port_, 1);
    top->addWidget(adapter_);
    box->addLayout(top);
    state_ = Label(this, Sized(font(), kStatePx, true), Qt::AlignHCenter);
    box->addWidget(state_);
    bar_ = new QProgressBar(this);
    // QProgressBar ignores a value outside its range, so a percent below 0 or above 100 would
    // leave the bar where it was.
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(12);
    box->addWidget(bar_);
    serial_ = Label(this, Sized(font(), kSerialPx, true), Qt::AlignHCenter);
    box->addWidget(serial_);
    result_ = Label(this, Sized(font(), kDetailPx, false));
    result_->setWordWrap(true);
    // A reason as the command line gives it takes up to three lines.
    result_->setMinimumHeight(3 * QFontMetrics(result_->font()).lineSpacing());
    box->addWidget(result_);
    hint_ = Label(this, Sized(font(), kPortPx, true), Qt::AlignHCenter);
    box->addWidget(hint_);
    // Measured last, when every row is in the layout. The height then stays fixed whatever
    // display() puts into the labels, so the rows of the grid do not jump as results come and go.
    setFixedHeight(sizeHint().height());
}

void ProductionTile::display(const app::Tile& t) {
    SetTextIfChanged(port_, Qs(t.port));
    SetTextIfChanged(adapter_, Qs(app::AdapterText(t)));
    SetTextIfChanged(state_, Qs(app::StateText(t)));
    if (bar_->value() != t.percent) bar_->setValue(t.percent);
    SetTextIfChanged(serial_, Qs(app::SerialText(t)));
    SetTextIfChanged(result_, Qs(app::ResultText(t)));
    SetTextIfChanged(hint_, Qs(app::HintText(t)));
    const app::TileTone tone = app::ToneOf(t.phase);
    // tone_ starts as Neutral, so without styled_ a first display in the Neutral tone would return
    // here and the tile would never get its style sheet.
    if (styled_ && tone == tone_) return;
    // A style sheet only when the colour changes: restyling is the costly part.
    tone_ = tone;
    styled_ = true;
    const app::TileLook look = app::LookOf(tone);
    // The first rule names the tile's object, so background and border stay on the frame itself;
    // the second reaches the labels inside, whose transparent background lets the tile's colour
    // show through.
    setStyleSheet(QStringLiteral("#productionTile { background-color: %1; border: 1px solid "
                                 "#8a96a8; border-radius: 6px; } "
                                 "#productionTile QLabel { color: %2; background: transparent; }")
                      .arg(CssRgb(look.background), CssRgb(look.text)));
}

QString ProductionTile::stateText() const { return state_->text(); }
QString ProductionTile::serialText() const { return serial_->text(); }
QString ProductionTile::resultText() const { return result_->text(); }
QString ProductionTile::hintText() const { return hint_->text(); }
QString ProductionTile::portText() const { return port_->text(); }
int ProductionTile::progress() const { return bar_->value(); }

// ProductionPage ---------------------------------------------------------------

ProductionPage::ProductionPage(QWidget* parent)
    : QWidget(parent),
      model_([this](std::function<void()> closure) { mailbox_.post(std::move(closure)); },
             {.tilesChanged = [this] { scheduleRepaint(); },
              .pageChanged =
                  [this] {
                      // repaint() takes the waiting tile changes along with the page's, so the
                      // timer's pending repaint is no longer needed.
                      repaintTimer_.stop();
                      repaint();
                  },
              .runningChanged = [this](bool running) { emit runningChanged(running); }}) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 6, 6, 6);
    auto* header = new QGridLayout;
    buildHeader(header);
    page->addLayout(header);
    hint_ = Label(this, Sized(font(), kCounterPx, true));
    hint_->setWordWrap(true);
    page->addWidget(hint_);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Made without a parent: setWidget() below gives it to the scroll area, which then owns it
    // and, through it, the tiles. Its layout has to be in place before that call.
    tileArea_ = new QWidget;
    tileGrid_ = new QGridLayout(tileArea_);
    tileGrid_->setContentsMargins(0, 0, 0, 0);
    tileGrid_->setSpacing(kTileSpacing);
    // A few rows stay together at the top instead of spreading over the free height.
    tileGrid_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(tileArea_);
    // The viewport is watched, not the page, because a scroll bar that appears or goes changes the
    // tiles' width while the page keeps its size.
    scroll_->viewport()->installEventFilter(this);
    page->addWidget(scroll_, 1);

    repaintTimer_.setSingleShot(true);
    connect(&repaintTimer_, &QTimer::timeout, this, &ProductionPage::repaint);

    connect(openJob_, &QPushButton::clicked, this, [this] {
        const QString path =
            ChooseOpenFile(this, Qs(app::msg::kOpenJobTitle), Qs(app::msg::kJobFileFilter));
        // An empty path leaves the current job as it is.
        if (!path.isEmpty()) openJob(path);
    });
    connect(start_, &QPushButton::clicked, this, &ProductionPage::start);
    connect(stop_, &QPushButton::clicked, this, &ProductionPage::stop);
    // Gives labels and buttons the model's first state before any callback comes; it needs every
    // header widget and hint_ to exist.
    showPage();
}

// Shut down here, while all members still exist: the timer and the tile list are declared after
// model_ and would be destroyed before it, yet its callbacks use them.
ProductionPage::~ProductionPage() { shutDown(); }

int ProductionPage::columnsFor(int width) const {
    // n tiles need n widths and n - 1 gaps, so one gap is added to the width before dividing. With
    // a tile width of 200 and a gap of 10, for example, 620 gives 630 / 210 = 3 columns and 619
    // gives 2. A very narrow area still gets one column.
    return std::clamp((width + kTileSpacing) / (kTileMinWidth + kTileSpacing), 1, kMostColumns);
}

// Tiles wrap to the rows the width allows; the area scrolls for the rest.
void ProductionPage::placeTiles() {
    const int columns = columnsFor(scroll_->viewport()->width());
    // New tiles are not in the grid yet, so the counts differ and placing goes on. Deleted tiles
    // have already left the grid, and since they go from the back, the others may keep their
    // cells.
    if (columns == columns_ && tileGrid_->count() == static_cast<int>(tileWidgets_.size())) return;
    columns_ = columns;
    for (ProductionTile* tile : tileWidgets_) tileGrid_->removeWidget(tile);
    // Columns no longer used get stretch 0; otherwise they would go on taking a share of the width
    // after the area narrows.
    for (int c = 0; c < kMostColumns; ++c) tileGrid_->setColumnStretch(c, c < columns ? 1 : 0);
    for (size_t i = 0; i < tileWidgets_.size(); ++i) {
        const int index = static_cast<int>(i);
        // With 4 columns, tile 5 lands in row 1, column 1.
        tileGrid_->addWidget(tileWidgets_[i], index / columns, index % columns);
    }
}

bool ProductionPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) placeTiles();
    return QWidget::eventFilter(watched, event);
}

void ProductionPage::buildHeader(QGridLayout* grid) {
    const QFont plain = font();
    // A font set in points reports a pixel size of -1; QFontInfo gives the size actually used,
    // which setPixelSize() can take.
    const QFont bold = Sized(font(), QFontInfo(font()).pixelSize(), true);
    const QFont counter = Sized(font(), kCounterPx, true);
    int row = 0;
    auto caption = [&](const char* text, int r, int column = 0) {
        QLabel* c = Label(this, bold);
        c->setText(Qs(text));
        grid->addWidget(c, r, column);
    };
    // Each call fills the next row, so the order of the calls below is the order on the page.
    auto value = [&](const char* text) {
        caption(text, row);
        QLabel* v = Label(this, plain);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(v, row++, 1);
        return v;
    };
    jobName_ = value(app::msg::kJobCaption);
    chip_ = value(app::msg::kChipCaption);
    images_ = value(app::msg::kImagesCaption);
    serial_ = value(app::msg::kSerialCaption);
    records_ = value(app::msg::kRecordsCaption);
    ports_ = value(app::msg::kPortsCaption);
    error_ = Label(this, bold);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    // row is 6 after the six values, so the error runs across the columns below them.
    grid->addWidget(error_, row, 0, 1, 5);

    caption(app::msg::kRunCaption, 0, 2);
    runCounters_ = Label(this, counter);
    grid->addWidget(runCounters_, 1, 2);
    caption(app::msg::kDayCaption, 2, 2);
    dayCounters_ = Label(this, counter);
    grid->addWidget(dayCounters_, 3, 2);

    auto button = [&](const char* text, int r) {
        auto* b = new QPushButton(Qs(text), this);
        b->setFont(counter);
        b->setMinimumSize(150, 36);
        grid->addWidget(b, r, 3);
        return b;
    };
    openJob_ = button(app::msg::kOpenJob, 0);
    start_ = button(app::msg::kStart, 1);
    stop_ = button(app::msg::kStop, 2);
    grid->setColumnStretch(1, 1);
    // A minimum width keeps the buttons from shifting as short counters gain digits.
    grid->setColumnMinimumWidth(2, 280);
    grid->setHorizontalSpacing(12);
}

void ProductionPage::showPage() {
    const app::ProductionPageModel::Header h = model_.header();
    SetTextIfChanged(jobName_, Qs(h.job));
    SetTextIfChanged(chip_, Qs(h.chip));
    SetTextIfChanged(images_, Qs(h.images));
    SetTextIfChanged(serial_, Qs(h.serial));
    SetTextIfChanged(records_, Qs(h.records));
    SetTextIfChanged(ports_, Qs(h.ports));
    SetTextIfChanged(error_, Qs(h.error));
    SetTextIfChanged(runCounters_, Qs(model_.runCounters()));
    SetTextIfChanged(dayCounters_, Qs(model_.dayCounters()));
    SetTextIfChanged(hint_, Qs(model_.lineHint()));
    openJob_->setEnabled(model_.openJobEnabled());
    start_->setEnabled(model_.startEnabled());
    stop_->setEnabled(model_.stopEnabled());
}

void ProductionPage::scheduleRepaint() {
    // A running timer is not restarted: a steady stream of events would otherwise push the repaint
    // back again and again.
    if (repaintTimer_.isActive()) return;
    const auto delay = model_.repaintDelay(std::chrono::steady_clock::now());
    // The count is passed to QTimer as milliseconds.
    repaintTimer_.start(static_cast<int>(delay.count()));
}

void ProductionPage::repaint() {
    ++repaints_;
    const app::TileBoard::Changes changes =
        model_.takeTileChanges(std::chrono::steady_clock::now());
    // The number of widgets is settled before any tile is filled, so that a change for a new port
    // finds its widget.
    if (changes.tileCountChanged) {
        const size_t count = model_.board().size();
        while (tileWidgets_.size() > count) {
            // Deleting the widget also takes it out of its parent and the grid; the list holds
            // only a plain pointer, dropped next.
            delete tileWidgets_.back();
            tileWidgets_.pop_back();
        }
        while (tileWidgets_.size() < count) tileWidgets_.push_back(new ProductionTile(tileArea_));
        placeTiles();
    }
    for (const auto& [index, tile] : changes.tiles)
        if (index < tileWidgets_.size()) tileWidgets_[index]->display(tile);
    showPage();
}

}  // namespace vesk::gui
