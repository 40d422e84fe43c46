/*
 * Programs chips on several ports at once, one worker thread per port, and accounts for each chip
 * in the record path. Station starts, stops and joins the workers; each calls RunChip, which
 * drives a programming cycle through hooks that draw a serial number, enter the chip before it is
 * erased and follow its steps. The finished record is then kept, and the result goes into the
 * totals and to the listener. Where the record path has a journal, a further thread delivers what
 * waits there. The setup must have its images and record path in place before a Station is built,
 * as both are used unchecked.
 */
#include "production/station.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "boot/boot_messages.h"
#include "boot/chip_text.h"
#include "boot/connection.h"
#include "boot/programming_cycle.h"
#include "boot/session.h"
#include "image/utf8_files.h"
#include "link/system_ports.h"
#include "production/adapter_serial.h"
#include "production/live_state.h"
#include "production/production_messages.h"
#include "production/serial_image.h"

namespace vesk::production {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time does not disturb the durations.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The boot layer's status log and message boxes, passed to the listener.
class ChipReport : public boot::BootReport, public link::DiagnosticSink {
public:
    ChipReport(StationListener& listener, const std::string& port)
        : listener_(listener), port_(port) {}
    // Reasons join the log in the form ReasonLine gives them; Show and Trace texts do not reach
    // the listener.
    void say(boot::ReportLevel level, std::string_view text) override {
        switch (level) {
            case boot::ReportLevel::Log:
                listener_.chipLog(port_, text);
                break;
            case boot::ReportLevel::Box:
                listener_.chipMessage(port_, text);
                break;
            case boot::ReportLevel::Reason:
                listener_.chipLog(port_, ReasonLine(text));
                break;
            case boot::ReportLevel::Show:
            case boot::ReportLevel::Trace:
                break;
        }
    }
    void diagnostic(std::string_view) override {}

private:
    StationListener& listener_;
    const std::string port_;
};

// One chip's passage, from connecting to its kept record. An object serves a single run():
// result_, begun_ and numbered_ are not reset.
class ChipRun {
public:
    ChipRun(const StationSetup& setup, const std::string& port, const std::atomic<bool>& stop,
            StationListener& listener)
        : setup_(setup),
          stop_(stop),
          listener_(listener),
          report_(listener, port),
          session_(std::make_unique<boot::Session>(
              setup.makeDevice ? setup.makeDevice(port) : link::MakeSystemSerialDevice(),
              report_)) {
        result_.port = port;
        progress_.port = port;
    }

    // Prepares the session's images, runs the cycle with its hooks, disconnects, and then settles
    // the outcome and the record. The hooks capture locals of this function by reference, so they
    // must not be called after it returns.
    ChipResult run() {
        const auto start = Clock::now();
        const SerialSettings& serial = setup_.serial;
        session_->codeImage = setup_.images->codeImage;
        session_->dataImage = setup_.images->dataImage;
        // The code image as this chip gets it: extended to the number's
        // place, so that the fit check sees it before a number is drawn.
        if (setup_.kinds.code && serial.enabled())
            session_->codeImage = SerialisedCode(setup_.images->codeImage, serial, 0);

        boot::CyclePlan plan;
        plan.selection = {setup_.chip, result_.port, setup_.baud};
        plan.dtrReset = setup_.dtrReset;
        plan.connectSeconds = setup_.timeoutSeconds;
        plan.erase = plan.write = plan.verify = true;
        plan.run = boot::RunMode::Disconnect;
        plan.kinds = setup_.kinds;

        boot::CycleHooks hooks;
        uint32_t high = 0;
        int percent = 0;
        // Relies on the order of CycleStep: steps after Erase update the entry made by begin(),
        // which has already named Erase itself. Without an entry there is nothing to update.
        hooks.stepStarted = [&](boot::CycleStep step) {
            if (begun_ && step > boot::CycleStep::Erase) reached(step, start);
            switch (step) {
                case boot::CycleStep::Open:
                    return setState(ChipState::Connecting);
                case boot::CycleStep::Erase:
                    return setState(ChipState::Erasing);
                case boot::CycleStep::Write:
                    return setState(ChipState::Writing, 0);
                case boot::CycleStep::Verify:
                    return setState(ChipState::Verifying);
                case boot::CycleStep::Run:
                    return setState(ChipState::Running);
                default:
                    return;
            }
        };
        // Stopping is a request: the flag is handed to the cycle, which decides where it asks for
        // it.
        hooks.stopRequested = [this] { return stop_.load(); };
        hooks.progressRange = [&](uint32_t h) { high = h; };
        hooks.progressPosition = [&](uint32_t position) {
            // Widened to 64 bits because position times 100 overflows 32 bits from about 43
            // million on. A position of 50 in a range of 200 gives 25; an unset range gives 0.
            const int now = high ? static_cast<int>(uint64_t{position} * 100 / high) : 0;
            // Reports just the changes in whole percent, so the listener is not called for each
            // block written.
            if (now != percent) setState(ChipState::Writing, percent = now);
        };
        // Only a chip that connected and passed the identity check gets here.
        hooks.prepare = [this, start](boot::Session&) -> std::optional<std::string> {
            // The number is drawn before begin(), so that the entry made there already carries it,
            // along with the numbered image's size and CRC.
            if (setup_.serial.enabled())
                if (auto refusal = drawSerial()) return refusal;
            return begin(start);
        };

        const boot::CycleOutcome outcome =
            boot::RunProgrammingCycle(*session_, report_, plan, hooks);
        // Done whatever the outcome, and before the record is kept, so the port is not held while
        // the store is busy.
        boot::Disconnect(*session_);
        result_.record.identity = outcome.identity;
        if (outcome.flashSizeCode) result_.record.flashSizeCode = *outcome.flashSizeCode;
        result_.outcome = OutcomeOf(outcome);
        if (!outcome.ok()) {
            // A failed outcome must name its step: it is dereferenced here and again in
            // ReasonOf().
            result_.failedStep = StepName(*outcome.failedStep);
            result_.reason = boot::OneLine(ReasonOf(outcome));
        }
        // Taken before record(), so the time spent on storing does not count towards the chip.
        result_.seconds = Since(start);
        // Another program (a station of the same name) holds the port: no
        // chip was tried here.
        if (outcome.openError == EBUSY || outcome.openError == EAGAIN) {
            // Leaves before record(): nothing is stored for this attempt, and Station counts it
            // neither as ok nor as failed.
            result_.tried = false;
            setState(ChipState::Failed);
            return result_;
        }
        // Must come before the final state is reported, since a refused record turns an ok chip
        // into a failed one.
        record();
        setState(result_.ok() ? ChipState::Ok : ChipState::Failed);
        return result_;
    }

private:
    // The percentage falls back to 0 unless given, and the serial number is copied in each time,
    // so a listener sees it from the first state after the draw.
    void setState(ChipState state, int percent = 0) {
        progress_.state = state;
        progress_.percent = percent;
        progress_.serialNumber = result_.serialNumber;
        listener_.chipProgress(progress_);
    }

    // Whatever is not success, refusal or a stop counts as a failure of the link, timeouts
    // included.
    static ChipOutcome OutcomeOf(const boot::CycleOutcome& outcome) {
        switch (outcome.kind) {
            case boot::FailureKind::None:
                return ChipOutcome::Ok;
            case boot::FailureKind::Refused:
                return ChipOutcome::Failed;
            case boot::FailureKind::Stopped:
                return ChipOutcome::Stopped;
            default:
                return ChipOutcome::LinkFailed;
        }
    }

    // The record's step names; the front end's own step draws the serial number.
    static std::string StepName(boot::CycleStep step) {
        if (step == boot::CycleStep::Prepare) return "serial";
        return std::string(boot::CycleStepName(step));
    }

    // The cycle's reason, or the step's own words where the chip and the
    // link said nothing.
    std::string ReasonOf(const boot::CycleOutcome& outcome) const {
        // The order of the tests decides the wording. A stop and a timeout come first, even if the
        // cycle gave a reason; then a chip refused while connecting, described by its identity;
        // then the cycle's own reason; and last a general text for the step.
        if (outcome.kind == boot::FailureKind::Stopped) return std::string(msg::kStopped);
        if (outcome.kind == boot::FailureKind::TimedOut)
            return fmt::format(msg::kNoAnswer, setup_.timeoutSeconds);
        // Said in the line's terms: what the board is, what the job programs.
        if (outcome.failedStep == boot::CycleStep::Connect &&
            outcome.kind == boot::FailureKind::Refused)
            return fmt::format(msg::kChipRejected,
                               outcome.identity.empty() ? boot::msg::kEmptyIdentity
                                                        : std::string_view(outcome.identity),
                               setup_.chip);
        if (!outcome.reason.empty()) return outcome.reason;
        switch (*outcome.failedStep) {
            case boot::CycleStep::Connect:
                return std::string(msg::kLinkFailed);
            case boot::CycleStep::Erase:
                return std::string(msg::kEraseFailed);
            case boot::CycleStep::Fit:
            case boot::CycleStep::Write:
                return std::string(msg::kWriteFailed);
            case boot::CycleStep::Verify:
                return std::string(msg::kVerifyFailed);
            case boot::CycleStep::Run:
                return std::string(msg::kRunFailed);
            // Covers the steps without a text of their own, such as opening the port.
            default:
                return std::string(msg::kLinkFailed);
        }
    }

    // Draws the chip's number and writes it into its image copy; the
    // refusal's text when none can be given.
    std::optional<std::string> drawSerial() {
        const SerialSettings& serial = setup_.serial;
        const DrawResult drawn = setup_.records->draw(serial, setup_.leaseSize);
        if (!drawn.number) return fmt::format(msg::kDrawFailed, drawn.error);
        // Noted before the fit check: a number too large for its field has still been taken from
        // the pool, so the record and the count of used numbers must show it.
        result_.serialNumber = drawn.number;
        if (!SerialFits(*drawn.number, serial.bytes))
            return fmt::format(msg::kPoolExhausted, serial.pool, serial.bytes);
        // Built from the setup's image rather than the session's, which so far carries the
        // placeholder 0. The setup's image is shared by the other workers and stays unchanged.
        session_->codeImage = SerialisedCode(setup_.images->codeImage, serial, *drawn.number);
        // From here on describe() takes the code image's size and CRC from the session's copy.
        numbered_ = true;
        return std::nullopt;
    }

    // The chip is about to be erased: entered where its record will go, so
    // that a station killed from here on still accounts for it.
    std::optional<std::string> begin(Clock::time_point start) {
        describe();
        ChipRecord& r = result_.record;
        // Entered as the failed step in advance: if nothing further is written, the entry names
        // the step that was under way.
        r.failedStep = StepName(boot::CycleStep::Erase);
        r.seconds = Since(start);
        // A chip that cannot be entered is refused here, while its old contents are still intact.
        if (const std::string error = setup_.records->begin(r); !error.empty())
            return fmt::format(msg::kCommitFailed, error);
        // Set only once the entry is accepted; stepStarted asks for it before calling reached().
        begun_ = true;
        return std::nullopt;
    }

    // Moves the entry's provisional step and duration forward, so that a run cut short during
    // verifying is not put down to erasing.
    void reached(boot::CycleStep step, Clock::time_point start) {
        ChipRecord& r = result_.record;
        r.failedStep = StepName(step);
        r.seconds = Since(start);
        setup_.records->reached(r);
    }

    // Commits the chip's record; an ok chip whose record is refused fails.
    void record() {
        setState(ChipState::Recording);
        // Called a second time on purpose: the time becomes that of the finished chip, and a chip
        // that never reached begin() gets its fields here.
        describe();
        ChipRecord& r = result_.record;
        r.result = result_.outcome == ChipOutcome::Ok        ? kResultOk
                   : result_.outcome == ChipOutcome::Stopped ? kResultStopped
                                                             : kResultFailed;
        r.failedStep = result_.failedStep;
        r.reason = result_.reason;
        r.seconds = result_.seconds;
        keep();
    }

    // The record's fields that say what the chip is given.
    void describe() {
        ChipRecord& r = result_.record;
        r.timeUtc = UtcNow();
        r.station = setup_.station;
        r.job = setup_.job;
        r.port = result_.port;
        // The setup can supply its own lookup; without one the system is asked by port name.
        r.adapterSerial =
            setup_.adapterSerial ? setup_.adapterSerial(result_.port) : AdapterSerial(result_.port);
        const auto& images = *setup_.images;
        // A kind without a noted digest gets an empty string and does not hold up the record.
        const auto sha256 = [this](std::string_view kind) {
            const auto digest = setup_.imageSha256.find(std::string(kind));
            return digest == setup_.imageSha256.end() ? std::string() : digest->second;
        };
        // Data and EEPROM contents share one image slot, so the record has one entry for them,
        // named eeprom when that kind is set.
        const std::string_view dataKind = setup_.kinds.eeprom ? "eeprom" : "data";
        // Without this the second call would list the images twice.
        r.images.clear();
        if (setup_.kinds.code) {
            // The chip's own copy once it carries its number.
            const auto& code = numbered_ ? session_->codeImage : images.codeImage;
            // Size and CRC describe what this chip received, number included, while path, digest
            // and build id are those of the image as loaded.
            r.images.push_back({"code", images.codeImage.path, code.size, code.crc, sha256("code"),
                                images.codeImage.buildId});
        }
        if (setup_.kinds.data || setup_.kinds.eeprom)
            r.images.push_back({std::string(dataKind), images.dataImage.path, images.dataImage.size,
                                images.dataImage.crc, sha256(dataKind), images.dataImage.buildId});
        if (setup_.serial.enabled()) r.serialPool = setup_.serial.pool;
        r.serialNumber = result_.serialNumber;
    }

    // Gives the finished record to the record path. The outcome changes only if it is refused: an
    // ok chip then fails at the step "record", since a chip is not reported good without its
    // record.
    void keep() {
        const std::string error = setup_.records->keep(result_.record);
        if (error.empty()) {
            result_.recorded = true;
            return;
        }
        const std::string refusal = boot::OneLine(fmt::format(msg::kCommitFailed, error));
        if (result_.outcome == ChipOutcome::Ok) {
            result_.outcome = ChipOutcome::Failed;
            result_.failedStep = "record";
            result_.reason = refusal;
        } else {
            // The chip had failed already, so its step and first reason stay and the refusal is
            // added behind them.
            result_.reason += "; " + refusal;
        }
    }

    // These three are references, so the setup, the stop flag and the listener must outlive the
    // run; Station sees to that by joining its workers before it goes.
    const StationSetup& setup_;
    const std::atomic<bool>& stop_;
    StationListener& listener_;
    ChipResult result_;
    bool numbered_ = false;  // the session's code image carries the chip's number
    bool begun_ = false;     // entered where its record goes
    ChipProgress progress_;
    ChipReport report_;
    std::unique_ptr<boot::Session> session_;
};

}  // namespace

ChipResult RunChip(const StationSetup& setup, const std::string& port,
                   const std::atomic<bool>& stop, StationListener& listener) {
    // The constructor runs inside the try as well, so a device that cannot be made fails this chip
    // alone. An exception leaving a worker thread would end the whole process.
    try {
        return ChipRun(setup, port, stop, listener).run();
    } catch (const std::exception& e) {
        // One chip's trouble must not take the station down; it still fails
        // visibly and, where the store takes it, is recorded.
        ChipResult result;
        result.port = port;
        result.outcome = ChipOutcome::Failed;
        result.failedStep = "station";
        result.reason = fmt::format(msg::kWorkerFailed, e.what());
        ChipRecord& r = result.record;
        r.timeUtc = UtcNow();
        r.station = setup.station;
        r.port = port;
        r.result = kResultFailed;
        r.failedStep = result.failedStep;
        r.reason = result.reason;
        // A refusal is not raised again here: the chip has failed anyway, and recorded tells
        // whether the entry was taken.
        result.recorded = setup.records->keep(r).empty();
        listener.chipProgress({port, ChipState::Failed, 0, std::nullopt});
        return result;
    }
}

// The entries point into images, which must outlive the returned list. Data and EEPROM both refer
// to the same data image.
std::vector<ProgrammedImage> ProgrammedImages(const boot::ImageKinds& kinds,
                                              const image::ImageSet& images) {
    std::vector<ProgrammedImage> programmed;
    if (kinds.code) programmed.push_back({"code", &images.codeImage});
    if (kinds.data) programmed.push_back({"data", &images.dataImage});
    if (kinds.eeprom) programmed.push_back({"eeprom", &images.dataImage});
    return programmed;
}

// Stores the digests by kind, under the names that describe() looks up. An image without a digest
// leaves the map as it was.
void NoteImageDigests(StationSetup& setup) {
    if (!setup.images) return;
    for (const auto& [kind, loaded] : ProgrammedImages(setup.kinds, *setup.images))
        if (!loaded->sha256.empty()) setup.imageSha256[kind] = loaded->sha256;
}

// The file name without its folder and last extension: "jobs/board.v2.json" gives "board.v2". No
// file gives an empty name.
std::string JobName(const std::string& jobFile) {
    return jobFile.empty() ? std::string() : image::Utf8Of(image::PathFromUtf8(jobFile).stem());
}

// Must run before the setup goes to a Station, whose constructor already asks the record path for
// its journal. An error comes back as text, so check it first.
std::string ChooseRecordPath(StationSetup& setup, const std::string& journalPath) {
    RecordPathMade made = MakeRecordPath(setup.store, setup.station, journalPath);
    setup.records = std::move(made.path);
    return made.error;
}

// Called from the workers' threads as well as from program(), so states of different ports can
// arrive at the same time.
void Station::Tee::chipProgress(const ChipProgress& progress) {
    if (live_) live_->progress(progress);
    listener_.chipProgress(progress);
}

Station::Station(StationSetup setup, StationListener& listener)
    : setup_(std::move(setup)),
      live_(setup_.publishLive ? std::make_unique<LivePublisher>(setup_.store, LiveOf(setup_))
                               : nullptr),
      tee_(listener, live_.get()),
      listener_(tee_) {
    // Started in the body, when the members its loop uses are built. Without a journal nothing
    // waits for delivery, and no thread is needed.
    if (setup_.records->journal()) forwarder_ = std::thread([this] { forwardLoop(); });
}

// The order matters: the workers are stopped and joined first, so that their last records are in
// the journal before the forwarder ends and the final delivery is tried.
Station::~Station() {
    stopAll();
    wait();
    if (forwarder_.joinable()) {
        {
            // Set under the lock so that the loop cannot check the flag, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(wakeMutex_);
            ending_ = true;
        }
        wake_.notify_all();
        forwarder_.join();
        // What the last chips left is tried once more before the station
        // goes, unless the store was away at the last try (a window closing
        // must not wait for another connection attempt); whatever still
        // waits goes with the station's next run.
        if (storeAnswered_) forward();
    }
}

size_t Station::waiting() const { return setup_.records->waiting(); }

// Makes one delivery attempt; true means the store answered and no error was left. The lock keeps
// two attempts from overlapping.
bool Station::forward() {
    std::lock_guard lock(forwardMutex_);
    const Forwarded forwarded = setup_.records->forward(setup_.serial, setup_.leaseSize);
    if (forwarded.said) {
        std::lock_guard lock(refusalMutex_);
        // The same refusal comes back on each retry, so the listener is told only when the text
        // differs from the last one.
        if (*forwarded.said != refusal_) listener_.deliveryRefused(refusal_ = *forwarded.said);
    }
    storeAnswered_ = forwarded.delivered;
    return forwarded.delivered && forwarded.error.empty();
}

void Station::forwardLoop() {
    // How long to wait between tries while the store is away, and how
    // often to look when all is quiet.
    constexpr auto kRetry = std::chrono::seconds(1);
    constexpr auto kIdle = std::chrono::seconds(5);
    bool drained = false;
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            // The condition is checked before sleeping too, so a record that arrived during the
            // last delivery is taken up at once. Otherwise the loop looks again after one second,
            // or after five if the last attempt went through.
            wake_.wait_for(lock, drained ? kIdle : kRetry, [this] { return woken_ || ending_; });
            if (ending_) return;
            // Cleared before delivering, with the lock then released: a worker finishing during
            // forward() sets it again and so causes another pass.
            woken_ = false;
        }
        drained = forward();
    }
}

// Starts a worker for the port and returns at once. False means that the port's last worker is
// still busy or that the station has halted.
bool Station::program(const std::string& port) {
    std::lock_guard lock(mutex_);
    // Clears finished workers first; otherwise the port's previous run would still occupy its
    // place in the map.
    reapLocked();
    if (workers_.count(port) || !halted_.empty()) return false;
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    // Reported before the thread exists, so that Waiting comes ahead of the states the worker
    // itself reports.
    listener_.chipProgress({port, ChipState::Waiting, 0, std::nullopt});
    // The worker may finish before this function does, but its closing block needs mutex_, so it
    // cannot walk workers_ until the new entry is in.
    worker->thread = std::thread([this, w, port] {
        const ChipResult result = RunChip(setup_, port, w->stop, listener_);
        {
            std::lock_guard lock(mutex_);
            if (result.ok())
                ++totals_.ok;
            else if (result.tried)
                ++totals_.failed;
            // Counted apart from the outcome, because a number drawn for a failed chip is used up
            // too.
            if (result.serialNumber) ++totals_.serialsUsed;
            // Noticed here, before the next chip: a chip now could not be
            // reported ok, and nothing would wait where the operator is told.
            if (halted_.empty()) halted_ = setup_.records->lost();
            // A lost record path concerns the whole station, so the other running chips are asked
            // to stop and program() accepts no more.
            if (!halted_.empty())
                for (auto& [other, worker] : workers_) worker->stop = true;
            if (live_) live_->finished(result, totals_);
        }
        // Called after the lock is released, so the listener may ask for totals or the halt reason
        // from here.
        listener_.chipFinished(result);
        if (setup_.records->journal()) {
            std::lock_guard wakeLock(wakeMutex_);
            woken_ = true;
            wake_.notify_all();
        }
        // Comes last: once it is set, reapLocked() may join the thread and delete the Worker that
        // w points to.
        w->done = true;
    });
    workers_.emplace(port, std::move(worker));
    return true;
}

// Compares the ports with those of the previous call and programs the new ones: after A and B, a
// list of B and C starts C alone. A port that stays in the list is not started again, so a
// finished chip left in place is not reprogrammed.
void Station::portsPresent(const std::vector<std::string>& ports, bool programNew) {
    std::set<std::string> now(ports.begin(), ports.end());
    std::vector<std::string> arrived;
    {
        std::lock_guard lock(mutex_);
        for (const auto& port : now)
            if (!present_.count(port)) arrived.push_back(port);
        // Updated even when programNew is false, so switching it on later does not start the chips
        // already plugged in.
        present_ = std::move(now);
    }
    if (!programNew) return;
    for (const auto& port : arrived) {
        // A port back while its last run still ends (unplugged and plugged
        // in again at once) is tried again at the next call.
        if (!program(port)) {
            // program() takes the same mutex itself, so it is locked again only here, after that
            // call. Forgetting the port makes it count as new next time.
            std::lock_guard lock(mutex_);
            present_.erase(port);
        }
    }
}

// Only sets the flag and does not wait; a port without a worker is ignored.
void Station::stop(const std::string& port) {
    std::lock_guard lock(mutex_);
    if (auto it = workers_.find(port); it != workers_.end()) it->second->stop = true;
}

void Station::stopAll() {
    std::lock_guard lock(mutex_);
    for (auto& [port, worker] : workers_) worker->stop = true;
}

void Station::wait() {
    // Only the controlling thread adds or removes workers, so the threads
    // seen here stay put while they are joined without the lock.
    std::vector<Worker*> workers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [port, worker] : workers_) workers.push_back(worker.get());
    }
    // Joined without mutex_, because each worker needs that lock to enter its result; holding it
    // here would block both sides for good.
    for (Worker* w : workers)
        if (w->thread.joinable()) w->thread.join();
    std::lock_guard lock(mutex_);
    reapLocked();
}

size_t Station::running() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    // Finished workers stay in the map until they are reaped, so the map's size would count too
    // many.
    for (const auto& [port, worker] : workers_)
        if (!worker->done) ++count;
    return count;
}

std::string Station::halted() const {
    std::lock_guard lock(mutex_);
    return halted_;
}

StationTotals Station::totals() const {
    std::lock_guard lock(mutex_);
    return totals_;
}

// The caller must hold mutex_. Joining under it does not block for long, because a worker sets
// done after its last use of the lock.
void Station::reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->second->done) {
            if (it->second->thread.joinable()) it->second->thread.join();
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace vesk::production
