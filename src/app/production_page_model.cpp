#include "app/production_page_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/app_messages.h"
#include "production/journal.h"
#include "production/production_messages.h"

namespace vesk::app {

namespace {

// How often a stopping run is asked whether its last worker has left.
constexpr auto kEndCheck = std::chrono::milliseconds(50);

std::string Joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += between;
        joined += part;
    }
    return joined;
}

// The header's lines a job fixes: all but the next serial number and the
// error.
ProductionPageModel::Header JobLines(const production::PreparedJob& job) {
    const production::StationSetup& setup = job.setup;
    ProductionPageModel::Header h;
    h.job = fmt::format(msg::kJobLine, job.name, setup.station);
    h.chip = fmt::format(msg::kChipLine, setup.chip, setup.baud,
                         setup.dtrReset ? msg::kDtrResetNote : "");
    h.images = Joined(JobImageLines(setup), "\n");
    h.records = job.recordsLocation;
    std::vector<std::string> ports;
    if (job.allPorts) ports.push_back(msg::kAllPorts);
    ports.insert(ports.end(), job.ports.begin(), job.ports.end());
    h.ports = Joined(ports, "  ");
    return h;
}

}  // namespace

ProductionPageModel::ProductionPageModel(Post post, Listener listener)
    : post_(std::move(post)), listener_(std::move(listener)), board_([this] {
          // Any thread: one repaint request per batch of changes.
          post_([this] {
              if (listener_.tilesChanged) listener_.tilesChanged();
          });
      }) {}

ProductionPageModel::~ProductionPageModel() { shutDown(); }

ProductionPageModel::Buttons ProductionPageModel::ButtonsFor(State state) {
    switch (state) {
        case State::NoJob:
            return {.openJob = true};
        case State::Loading:
            return {};
        case State::Ready:
            return {.openJob = true, .start = true};
        case State::Running:
            return {.stop = true};
        case State::Stopping:
            return {};
    }
    return {};
}

ProductionPageModel::State ProductionPageModel::state() const {
    if (run_) return run_->stopping() ? State::Stopping : State::Running;
    if (loading_) return State::Loading;
    return job_ ? State::Ready : State::NoJob;
}

void ProductionPageModel::openJob(const std::string& path) {
    if (run_ || loading_) return;
    if (loader_.joinable()) loader_.join();  // the previous one has finished
    loading_ = true;
    error_.clear();
    if (listener_.pageChanged) listener_.pageChanged();
    loader_ = std::thread([this, path] {
        // A server away now is ridden out as during an outage, as by the
        // command line's station; closing the window ends the wait for it.
        auto prepared = std::make_shared<production::JobPreparation>(
            production::PrepareJob(path, {production::StoreAccess::Station, &closing_}));
        auto records = std::make_shared<RecordsView>();
        // A store that is away would only keep the page loading again.
        if (prepared->job && prepared->storeAway.empty())
            *records =
                ReadRecords(*prepared->job->setup.store, prepared->job->setup, LocalMidnightUtc());
        post_([this, prepared, records] { takeJob(std::move(*prepared), *records); });
    });
}

void ProductionPageModel::takeJob(production::JobPreparation prepared, RecordsView records) {
    if (loader_.joinable()) loader_.join();  // it only posted this and returned
    loading_ = false;
    if (!prepared.job) {
        error_ = prepared.error;
    } else {
        job_ = std::make_unique<production::PreparedJob>(std::move(*prepared.job));
        jobLines_ = JobLines(*job_);
        ranBefore_ = false;
        board_.clear();
        board_.setDayBase(records.counters);
        recordsNextSerial_ = records.nextSerial;
        error_ = records.error;
        if (!prepared.storeAway.empty())
            error_ = fmt::format(production::msg::kStoreAway, prepared.storeAway);
        // Chips a killed run left are accounted for before this run's.
        if (const production::Journal* journal = job_->setup.records->journal())
            if (const size_t interrupted = journal->interrupted(); error_.empty() && interrupted)
                error_ = fmt::format(production::msg::kInterruptedFound, interrupted);
    }
    if (listener_.pageChanged) listener_.pageChanged();
}

void ProductionPageModel::start() {
    if (state() != State::Ready) return;
    error_.clear();
    run_ = std::make_unique<ProductionRun>(*job_, board_, watch_);
    run_->start();
    if (listener_.pageChanged) listener_.pageChanged();
    if (listener_.runningChanged) listener_.runningChanged(true);
}

void ProductionPageModel::stop() {
    if (state() != State::Running) return;
    run_->stop();
    endWatch_ = std::jthread([this](std::stop_token token) {
        while (!token.stop_requested()) {
            if (run_->ended()) {
                post_([this] { finishRun(); });
                return;
            }
            std::this_thread::sleep_for(kEndCheck);
        }
    });
    if (listener_.pageChanged) listener_.pageChanged();
}

void ProductionPageModel::finishRun() {
    if (endWatch_.joinable()) endWatch_.join();  // it only posted this and returned
    if (!run_) return;                           // shut down meanwhile
    if (auto records = run_->records()) recordsNextSerial_ = records->nextSerial;
    if (std::string halted = run_->halted(); !halted.empty()) error_ = std::move(halted);
    run_.reset();  // every thread has left: nothing to wait for
    ranBefore_ = true;
    board_.endRun();
    // The last results are on the tiles before the buttons change.
    if (listener_.pageChanged) listener_.pageChanged();
    if (listener_.runningChanged) listener_.runningChanged(false);
}

void ProductionPageModel::shutDown() {
    closing_ = true;
    if (endWatch_.joinable()) {
        endWatch_.request_stop();
        endWatch_.join();
    }
    if (run_) {
        run_->stop();
        run_.reset();
    }
    if (loader_.joinable()) loader_.join();
}

std::optional<uint64_t> ProductionPageModel::nextSerial() const {
    std::optional<uint64_t> next = recordsNextSerial_;
    if (run_)
        if (auto records = run_->records()) next = records->nextSerial;
    if (auto last = board_.lastSerial()) next = std::max(next.value_or(0), *last + 1);
    return next;
}

ProductionPageModel::Header ProductionPageModel::header() const {
    if (!job_) {
        Header h;
        h.job = loading_ ? msg::kLoadingJob : msg::kNoJob;
        h.error = error_;
        return h;
    }
    Header h = jobLines_;
    h.error = error_;
    // A station that stopped itself (its journal gone) says why at once.
    if (run_)
        if (std::string halted = run_->halted(); !halted.empty()) h.error = std::move(halted);
    if (loading_) h.job = msg::kLoadingJob;
    // The next number moves with every chip.
    const production::SerialSettings& serial = job_->setup.serial;
    if (!serial.enabled()) {
        h.serial = msg::kJobNoSerials;
    } else {
        const std::optional<uint64_t> next = nextSerial();
        h.serial = fmt::format(msg::kJobSerialLine, serial.pool, serial.bytes, serial.address,
                               next ? std::to_string(*next) : msg::kJobNextUnknown);
    }
    return h;
}

std::string ProductionPageModel::lineHint() const {
    LineView view;
    view.jobLoaded = job_ != nullptr;
    view.loading = loading_;
    view.running = run_ != nullptr;
    view.stopping = stopping();
    view.ranBefore = ranBefore_;
    view.anyBoardIn = board_.anyBoardIn();
    return LineHint(view);
}

TileBoard::Changes ProductionPageModel::takeTileChanges(RepaintGate::Clock::time_point now) {
    gate_.painted(now);
    return board_.takeChanges();
}

}  // namespace vesk::app
