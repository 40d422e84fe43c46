#pragma once
// Page 2 of the tab control, "Production Area": a line station in the
// window. The header shows the job (Open Job…), Start and Stop, and the
// counters of the run and of the day; below it what the line needs from the
// operator, then one tile per port, up to four to a row as the width allows,
// scrolling when they do not fit. The work is app::ProductionRun's: this page
// loads the job on a worker, starts and stops the run and paints the tile
// board. Tiles repaint at most every 50 ms however many events the workers
// send, and nothing here waits for a chip or a store on the GUI thread.

#include <QFrame>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/production_area_run.h"
#include "app/production_board.h"
#include "app/production_header.h"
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
    void setPortWatch(production::PortWatch watch) { watch_ = std::move(watch); }
    // Reads the job on a worker; the header shows it (or why it was refused)
    // when done. Refused while a run is on.
    void openJob(const QString& path);
    void start();
    void stop();

    bool jobLoaded() const { return job_ != nullptr; }
    bool loading() const { return loader_.joinable() && !loaded_; }
    bool running() const { return run_ != nullptr; }
    // Whether a tile's worker holds `port` now. Any thread.
    bool holds(const std::string& port) const { return board_.holds(port); }

    app::TileBoard& board() { return board_; }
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
    void shutDown();

signals:
    // A run began (true) or has fully ended (false): the window locks and
    // unlocks the main page's operation buttons.
    void runningChanged(bool running);

private:
    void buildHeader(QGridLayout* grid);
    void takeJob(production::JobPreparation prepared, app::RecordsView records);
    void showJob();
    void scheduleRepaint();
    void repaint();
    void checkEnded();
    void updateButtons();
    void showNextSerial();
    void showHint();
    // Tiles per row for the width the tile area has now.
    int columnsFor(int width) const;
    void placeTiles();

protected:
    // The tile area's width decides the tiles per row.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GuiMailbox mailbox_;  // before board_: its callback posts here
    app::TileBoard board_;
    app::RepaintGate gate_;
    production::PortWatch watch_;
    std::unique_ptr<production::PreparedJob> job_;
    std::optional<uint64_t> recordsNextSerial_;
    std::unique_ptr<app::ProductionRun> run_;
    std::thread loader_;
    std::atomic<bool> loaded_{false};
    bool runRecordsShown_ = false;
    bool ranBefore_ = false;  // a run of this job has ended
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
    QTimer endTimer_;
    int repaints_ = 0;
};

}  // namespace vesk::gui
