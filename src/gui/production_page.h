#pragma once
// Page 2 of the tab control, "Production Area": a line station in the
// window. The header shows the job (Open Job…), Start and Stop, and the
// counters of the run and of the day; below it what the line needs from the
// operator, then one tile per port, up to four to a row as the width allows,
// scrolling when they do not fit. Everything it shows and does is
// app::ProductionPageModel's: this page forwards its buttons, shows the
// model's texts and paints its tile board, at most once per the model's
// repaint interval however many events the workers send.

#include <QFrame>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/production_page_model.h"
#include "gui/qt_mailbox.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace vesk::gui {

// One port's tile. Colours come from the board's tone table.
class ProductionTile : public QFrame {
    Q_OBJECT
public:
    explicit ProductionTile(QWidget* parent = nullptr);
    void display(const app::Tile& tile);

    QString stateText() const;
    QString serialText() const;
    QString resultText() const;
    QString hintText() const;
    QString portText() const;
    int progress() const;
    app::TileTone tone() const { return tone_; }

private:
    QLabel* port_;
    QLabel* adapter_;
    QLabel* state_;
    QProgressBar* bar_;
    QLabel* serial_;
    QLabel* result_;
    QLabel* hint_;
    app::TileTone tone_ = app::TileTone::Neutral;
    bool styled_ = false;
};

class ProductionPage : public QWidget {
    Q_OBJECT
public:
    explicit ProductionPage(QWidget* parent = nullptr);
    ~ProductionPage() override;

    // Where the run looks for ports; tests point it at their own folder.
    void setPortWatch(production::PortWatch watch) { model_.setPortWatch(std::move(watch)); }
    // Reads the job on a worker; the header shows it (or why it was refused)
    // when done. Refused while a run is on.
    void openJob(const QString& path) { model_.openJob(path.toStdString()); }
    void start() { model_.start(); }
    void stop() { model_.stop(); }

    bool jobLoaded() const { return model_.jobLoaded(); }
    bool loading() const { return model_.loading(); }
    bool running() const { return model_.running(); }
    // Whether a tile's worker holds `port` now. Any thread.
    bool holds(const std::string& port) const { return model_.holds(port); }

    app::ProductionPageModel& model() { return model_; }
    app::TileBoard& board() { return model_.board(); }
    const std::vector<ProductionTile*>& tiles() const { return tileWidgets_; }
    QPushButton* openJobButton() const { return openJob_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* runCounters() const { return runCounters_; }
    QLabel* dayCounters() const { return dayCounters_; }
    QLabel* jobError() const { return error_; }
    QLabel* serialLine() const { return serial_; }
    // What the line needs from the operator now, above the tiles.
    QLabel* lineHint() const { return hint_; }
    // Tile repaints so far; the window's measurement reads it.
    int repaints() const { return repaints_; }

    // Stops the run and waits for its workers: the window is closing.
    void shutDown() { model_.shutDown(); }

signals:
    // A run began (true) or has fully ended (false): the window locks and
    // unlocks the main page's operation buttons.
    void runningChanged(bool running);

private:
    void buildHeader(QGridLayout* grid);
    // Header, counters, buttons and hint as the model has them now.
    void showPage();
    void scheduleRepaint();
    void repaint();
    // Tiles per row for the width the tile area has now.
    int columnsFor(int width) const;
    void placeTiles();

protected:
    // The tile area's width decides the tiles per row.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GuiMailbox mailbox_;  // before model_: the model posts here
    app::ProductionPageModel model_;
    int columns_ = 0;

    QPushButton* openJob_;
    QPushButton* start_;
    QPushButton* stop_;
    QLabel* jobName_;
    QLabel* chip_;
    QLabel* images_;
    QLabel* serial_;
    QLabel* records_;
    QLabel* ports_;
    QLabel* runCounters_;
    QLabel* dayCounters_;
    QLabel* error_;
    QLabel* hint_;
    QScrollArea* scroll_;
    QWidget* tileArea_;
    QGridLayout* tileGrid_;
    std::vector<ProductionTile*> tileWidgets_;
    QTimer repaintTimer_;
    int repaints_ = 0;
};

}  // namespace vesk::gui
