/*
 * Programs chips as a production station and lists the records such runs leave. ApplyJobFile has
 * to come first, because it merges the job file into the Options that the other functions read.
 * RunProduction turns those into a prepared job, lets a Station work through the ports and reports
 * through StationPrinter, whose mutex guards the state its callbacks share. ListRecords prints
 * what the store holds, followed by what this station's journal still keeps for delivery. Refusals
 * are thrown as InputError, while the results of the chips are folded into one exit code.
 */
#include "cli/station_command.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "boot/chip_text.h"
#include "cli/cli_messages.h"
#include "image/image_selection.h"
#include "image/utf8_files.h"
#include "production/job_file.h"
#include "production/job_preparation.h"
#include "production/journal.h"
#include "production/line_rules.h"
#include "production/port_watch.h"
#include "production/production_messages.h"
#include "production/record_export.h"
#include "production/station.h"
#include "production/store.h"

namespace vesk::cli {

namespace {

using nlohmann::json;
namespace pm = production::msg;

// File names and texts from older records are bytes from outside: one that
// is not UTF-8 is shown as U+FFFD rather than ending the output.
std::string JsonText(const json& j) {
    // An indent of -1 keeps each object on one line; line breaks inside strings are escaped, so a
    // reader can split the output by lines.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A location from the command line or, after ApplyJobFile, from the job comes first. The default
// depends on the job's folder, which is empty when there is no job file.
std::string RecordsLocation(const Options& o) {
    if (!o.records.empty()) return o.records;
    return production::DefaultRecordsPath(o.jobFolder);
}

// Tests both what was typed and what the fields hold: `--serial-bytes 0` counts through isGiven, a
// job's values through the fields. One part is enough, so that an incomplete set is refused by
// SettingsOf instead of being ignored. --serial-start alone does not count.
bool WantsSerial(const Options& o) {
    return o.isGiven("serial-at") || o.isGiven("serial-bytes") || o.isGiven("serial-pool") ||
           !o.serialAt.empty() || o.serialBytes || !o.serialPool.empty();
}

// The settings the station is prepared from: the command line's, with what
// the job file filled in. The serial options are checked as typed here; their
// place in the code image is checked with the rest by PrepareJob.
production::JobSettings SettingsOf(const Options& o) {
    production::JobSettings job;
    job.file = o.jobFile;
    job.folder = o.jobFolder;
    job.lines = o.jobLines;
    job.pins = o.imagePins;
    job.chip = o.chip;
    job.baud = o.baud;
    job.dtrReset = o.dtrReset;
    job.timeoutSeconds = o.timeoutSeconds;
    job.station = o.station;
    // An empty location is left unset and not passed on as a location.
    if (!o.records.empty()) job.records = o.records;
    if (!WantsSerial(o)) return job;
    // Address, length and pool only work together; a length of 0 counts as missing. Past this
    // check serialAt is not empty, which the call of front() below relies on.
    if (o.serialAt.empty() || !o.serialBytes || o.serialPool.empty())
        throw InputError{kExitUsage, std::string(pm::kSerialIncomplete)};
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a bad address.
    errno = 0;
    char* end = nullptr;
    // Base 0 goes by the prefix: 0x7F00 and 32512 give the same address.
    const unsigned long long at = std::strtoull(o.serialAt.c_str(), &end, 0);
    // `*end` catches trailing text such as "12x". The minus sign needs a test of its own because
    // strtoull accepts it and wraps around: "-18446744073709551615" would come out as 1 and pass
    // the range check.
    if (errno || !end || *end || o.serialAt.front() == '-' || at > 0xFFFFFFFFull)
        throw InputError{kExitUsage, fmt::format(msg::kBadSerialAt, o.serialAt)};
    if (o.serialBytes > production::kMaxSerialBytes)
        throw InputError{kExitUsage, fmt::format("--serial-bytes: {}", pm::kSerialBytesRange)};
    if (!production::ValidPoolName(o.serialPool))
        throw InputError{kExitUsage, fmt::format("--serial-pool: {}", pm::kPoolName)};
    // The number's place is in the code image, so there has to be one.
    if (o.codeFile.empty()) throw InputError{kExitUsage, std::string(pm::kSerialNeedsCode)};
    // The largest start accepted is 9223372036854775807, although the field itself could hold
    // more.
    if (o.serialStart > uint64_t{std::numeric_limits<int64_t>::max()})
        throw InputError{kExitUsage, fmt::format(msg::kSerialStartTooLarge, o.serialStart,
                                                 std::numeric_limits<int64_t>::max())};
    // The cast loses nothing, since larger values were refused above.
    job.serialAt = static_cast<uint32_t>(at);
    job.serialBytes = o.serialBytes;
    job.serialPool = o.serialPool;
    job.serialStart = o.serialStart;
    // 0 means that the job named no lease, and the default in JobSettings stands.
    if (o.serialLease) job.serialLease = o.serialLease;
    return job;
}

// Outcomes not named here count as a plain failure. StationPrinter keeps the largest code, so the
// numeric order matters: failed (1), link failed (3), stopped (130).
int ExitCodeOf(production::ChipOutcome outcome) {
    switch (outcome) {
        case production::ChipOutcome::Ok:
            return kExitOk;
        case production::ChipOutcome::LinkFailed:
            return kExitLink;
        case production::ChipOutcome::Stopped:
            return kExitInterrupted;
        default:
            return kExitFailed;
    }
}

std::string SerialText(const std::optional<uint64_t>& serial) {
    return serial ? std::to_string(*serial) : "-";
}

using production::RecordJson;

// The path follows from the station's name, so --station on a listing also decides which journal
// is read.
std::string StationJournal(const Options& o) {
    return production::DefaultJournalPath(production::StationName(o.station));
}

// The records this station's journal holds since `since`, oldest first, by
// store: first those of the store `shown` at with identity `id` ("" when it
// did not answer), then those of any other store (never dropped).
std::vector<production::Journal::OtherStore> WaitingRecords(const Options& o,
                                                            const std::string& shown,
                                                            const std::string& id,
                                                            const std::string& since) {
    const std::string path = StationJournal(o);
    // A station without a journal file has nothing waiting; that is an empty result, not an error.
    if (!std::filesystem::exists(image::PathFromUtf8(path))) return {};
    const production::JournalOpened opened = production::Journal::Open(path, shown, id, true);
    if (!opened.journal) throw InputError{kExitFailed, opened.error};
    production::ListResult mine = opened.journal->waiting();
    production::Journal::Others others = opened.journal->othersWaiting();
    // Either list failing ends the listing, because a partial answer would hide records that still
    // wait. If both failed, the error of the store being shown is reported.
    if (!mine.error.empty() || !others.error.empty())
        throw InputError{kExitFailed, mine.error.empty() ? others.error : mine.error};
    // This store goes to the front even with no records; the loop below drops it in that case.
    others.stores.insert(others.stores.begin(), {shown, std::move(mine.records)});
    std::vector<production::Journal::OtherStore> held;
    for (auto& store : others.stores) {
        // The times are compared as text, which needs `since` in the same normalised form as the
        // records. An empty `since` keeps everything, because no string sorts before it.
        std::erase_if(store.records, [&](const auto& r) { return r.timeUtc < since; });
        if (!store.records.empty()) held.push_back(std::move(store));
    }
    return held;
}

// Prints what the station reports: each chip's status log (prefixed with its
// port) and message boxes on stderr, one result line or JSON object per chip
// on stdout.
class StationPrinter : public production::StationListener {
public:
    StationPrinter(const Options& o, Terminal& terminal, std::ostream& out)
        : o_(o), terminal_(terminal), out_(out) {}

    std::string recordsShown() const { return production::ShownLocation(RecordsLocation(o_)); }

    // Progress is not printed here; a chip shows itself by its log lines and its result line.
    void chipProgress(const production::ChipProgress&) override {}

    void chipLog(const std::string& port, std::string_view text) override {
        if (o_.quiet) return;
        std::lock_guard lock(mutex_);
        std::string& pending = pending_[port];
        // Text may arrive in pieces, so it is collected per port until a line is complete. After
        // "Era" and then "sing\r\nDone", the line "Erasing" is printed and "Done" stays pending.
        pending += text;
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, nl + 1);
            terminal_.line(fmt::format("[{}] {}", port, line));
        }
    }

    // Printed even with --quiet, unlike the log. No lock is taken because none of the guarded
    // members is touched.
    void chipMessage(const std::string& port, std::string_view text) override {
        terminal_.line(fmt::format("[{}] {}", port, text));
    }

    void deliveryRefused(std::string_view reason) override {
        {
            std::lock_guard lock(mutex_);
            // An empty reason means that the store takes records again, and it clears the earlier
            // refusal.
            refusal_ = reason;
        }
        const std::string store = recordsShown();
        terminal_.line(fmt::format("{}: {}", msg::kProgramName,
                                   reason.empty()
                                       ? fmt::format(pm::kDeliveryTaken, store)
                                       : fmt::format(pm::kDeliveryRefused, store, reason)));
    }

    void chipFinished(const production::ChipResult& r) override {
        // Held to the end, so that the result lines of two chips finishing together cannot mix on
        // `out_`.
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(r.port); it != pending_.end()) {
            if (!it->second.empty() && !o_.quiet)
                terminal_.line(fmt::format("[{}] {}", r.port, it->second));
            // With --watch the same port can serve chip after chip; a leftover entry would put the
            // end of one log in front of the next.
            pending_.erase(it);
        }
        // The worst code is kept over all chips: results of 1, 3 and 0 end as 3.
        worst_ = std::max(worst_, ExitCodeOf(r.outcome));
        if (o_.json) {
            json j{{"port", r.port},
                   {"command", "auto"},
                   {"chip", o_.chip},
                   {"baud", o_.baud},
                   {"result", ResultWord(ExitCodeOf(r.outcome))},
                   {"exitCode", ExitCodeOf(r.outcome)},
                   {"serialNumber", r.serialNumber ? json(*r.serialNumber) : json(nullptr)},
                   {"failedStep", r.failedStep.empty() ? json(nullptr) : json(r.failedStep)},
                   {"reason", r.reason},
                   {"seconds", r.seconds},
                   {"recorded", r.recorded},
                   {"record", RecordJson(r.record)}};
            out_ << JsonText(j) << '\n';
        } else {
            const std::string failure =
                r.ok() ? "" : fmt::format(msg::kChipFailureFmt, r.failedStep, r.reason);
            out_ << fmt::format(msg::kChipLineFmt, r.port, SerialText(r.serialNumber),
                                r.ok() ? msg::kResultOk : msg::kResultFailed, r.seconds, failure)
                 << '\n';
        }
        // Lets a program reading from a pipe see each result as its chip ends and not when the
        // buffer fills.
        out_.flush();
    }

    int worst() const {
        std::lock_guard lock(mutex_);
        return worst_;
    }
    // The shared store's last refusal of this station's records, if it
    // has taken none since.
    std::string refusal() const {
        std::lock_guard lock(mutex_);
        return refusal_;
    }

private:
    // Options, terminal and stream are only referred to, so they must outlive the printer.
    const Options& o_;
    Terminal& terminal_;
    std::ostream& out_;
    // Guards pending_, worst_ and refusal_. It is mutable so that the const getters can lock it
    // too.
    mutable std::mutex mutex_;
    // For each port, the log text since its last newline.
    std::map<std::string, std::string> pending_;
    int worst_ = kExitOk;
    std::string refusal_;
};

// Runs the chips (or, with --watch, each port as it appears) until done or
// stopped; the worst exit code.
int RunStation(const Options& o, production::Station& station, StationPrinter& printer,
               const std::vector<std::string>& ports, std::ostream& out, Terminal& terminal,
               const std::atomic<bool>& stop) {
    if (o.watch) {
        std::vector<std::string> only;
        // "auto" is a request and not a port name, so it is not passed on; `--port auto` alone
        // leaves the list empty.
        for (const auto& port : ports)
            if (port != "auto") only.push_back(port);
        production::WatchPorts(station, stop, only, [&] {
            if (!o.quiet) terminal.line(fmt::format("{}: {}", msg::kProgramName, msg::kWatching));
        });
        // Chips still being programmed are stopped and waited for before the totals are read, so
        // that they are counted.
        station.stopAll();
        station.wait();
        const production::StationTotals t = station.totals();
        if (o.json)
            out << JsonText(json{{"totals",
                                  {{"ok", t.ok},
                                   {"failed", t.failed},
                                   {"serialNumbersUsed", t.serialsUsed}}}})
                << '\n';
        else
            out << fmt::format(msg::kTotalsFmt, t.ok, t.failed, t.serialsUsed) << '\n';
        out.flush();
        return printer.worst();
    }
    // All ports are started before the loop below waits, so the chips are programmed side by side.
    for (const auto& port : ports) station.program(port);
    // Ctrl-C ends every chip at its next block.
    while (station.running() > 0) {
        // Once the flag is up this is called on every round until no chip is running, so stopAll
        // has to bear repeated calls.
        if (stop) station.stopAll();
        // Bounds the delay before a raised stop is noticed to about 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The exit code is read only after the station has finished.
    station.wait();
    return printer.worst();
}

}  // namespace

void ApplyJobFile(Options& o) {
    if (o.jobFile.empty()) return;
    const production::JobParse parsed = production::LoadJobFile(o.jobFile);
    if (!parsed.job) throw InputError{kExitUsage, parsed.error};
    const production::JobSettings& j = *parsed.job;
    // The job's own values are checked where the command line leaves them
    // standing; the rest is checked with the options.
    production::JobSettings standing = j;
    if (o.isGiven("chip")) standing.chip.reset();
    if (o.isGiven("baud")) standing.baud.reset();
    // One serial option on the command line takes all three of the job's values out of this check,
    // because the job's part alone no longer says what will be used. With `--serial-bytes 4`, the
    // job's address and pool are judged together with that 4 in SettingsOf, after the merge.
    if (o.isGiven("serial-at") || o.isGiven("serial-bytes") || o.isGiven("serial-pool")) {
        standing.serialAt.reset();
        standing.serialBytes.reset();
        standing.serialPool.reset();
    }
    if (o.isGiven("serial-start")) standing.serialStart.reset();
    // Runs before `o` is changed, so a refused job leaves the options as they were.
    if (const std::string refusal = production::CheckJob(standing); !refusal.empty())
        throw InputError{kExitUsage, refusal};
    // A value the command line gave is refused as its own, without the
    // file's line.
    o.jobLines = j.lines;
    // Pins and lease have no command-line option, so there is nothing that could override them.
    o.imagePins = j.pins;
    if (j.serialLease) o.serialLease = *j.serialLease;
    // Three cases: an option that was typed keeps its value and loses the file's line, a value
    // only the job has is copied, and with neither the default stays. If the job says baud 57600
    // and the command line says `--baud 115200`, the result is 115200 and "baud" leaves jobLines.
    auto take = [&](const char* option, const char* key, auto& field, const auto& value) {
        if (o.isGiven(option))
            o.jobLines.erase(key);
        else if (value)
            field = *value;
    };
    take("chip", "chip", o.chip, j.chip);
    take("baud", "baud", o.baud, j.baud);
    take("dtr-reset", "dtr-reset", o.dtrReset, j.dtrReset);
    take("timeout", "timeout", o.timeoutSeconds, j.timeoutSeconds);
    take("code", "code", o.codeFile, j.codeFile);
    take("data", "data", o.dataFile, j.dataFile);
    take("eeprom", "eeprom", o.eepromFile, j.eepromFile);
    take("records", "records", o.records, j.records);
    take("station", "station", o.station, j.station);
    // Here the two names differ: the option has a dash, the job's key a dot. jobLines is keyed by
    // the job's form.
    take("serial-bytes", "serial.bytes", o.serialBytes, j.serialBytes);
    take("serial-pool", "serial.pool", o.serialPool, j.serialPool);
    take("serial-start", "serial.start", o.serialStart, j.serialStart);
    // The job holds a number but Options holds text as typed, so 32512 becomes "0x7F00" and
    // SettingsOf reads it back to the same value.
    const std::optional<std::string> at =
        j.serialAt ? std::optional(fmt::format("0x{:X}", *j.serialAt)) : std::nullopt;
    take("serial-at", "serial.at", o.serialAt, at);
    // Ports on the command line replace the job's ports altogether.
    if (!o.isGiven("port") && !o.isGiven("ports-from-list")) {
        if (j.ports) o.ports = *j.ports;
        if (j.portsFromList) o.portsFromList = *j.portsFromList;
    }
    // RecordsLocation builds the default path of the records from this folder.
    o.jobFolder = j.folder;
}

// Commands other than `auto` are never production runs, even with a job file. For records and
// station only the command line is asked; if they come from a job, the job file itself is already
// reported as present.
bool IsProductionRun(const Options& o) {
    return o.command == Command::Auto &&
           production::IsProductionRun({.job = !o.jobFile.empty(),
                                        .watch = o.watch,
                                        .serialNumbers = WantsSerial(o),
                                        .records = o.isGiven("records"),
                                        .station = o.isGiven("station")});
}

int RunProduction(const Options& o, std::shared_ptr<const image::ImageSet> images,
                  const std::vector<std::string>& ports, std::ostream& out, Terminal& terminal,
                  const std::atomic<bool>& stop) {
    const boot::ImageKinds kinds{!o.codeFile.empty(), !o.dataFile.empty(), !o.eepromFile.empty()};
    // Ctrl-C also ends what the station waits for from a server.
    production::JobPreparation prepared = production::PrepareJob(
        SettingsOf(o), {std::move(images), kinds}, {production::StoreAccess::Station, &stop});
    // A server away now is ridden out as during an outage.
    if (!prepared.storeAway.empty())
        terminal.line(fmt::format("{}: {}", msg::kProgramName,
                                  fmt::format(pm::kStoreAway, prepared.storeAway)));
    // A stop raised during preparation can be the reason why there is no job, so it ends as
    // interrupted and not as a usage error.
    if (!prepared.job) throw InputError{stop ? kExitInterrupted : kExitUsage, prepared.error};
    // Refers into `prepared`, which therefore has to stay alive until the last use of `setup`
    // below.
    production::StationSetup& setup = prepared.job->setup;
    // Chips a killed run left and records kept for another store wait, named.
    if (production::Journal* journal = setup.records->journal(); journal && !o.quiet) {
        if (const size_t interrupted = journal->interrupted())
            terminal.line(fmt::format("{}: {}", msg::kProgramName,
                                      fmt::format(pm::kInterruptedFound, interrupted)));
        for (const auto& other : journal->othersWaiting().stores)
            terminal.line(fmt::format("{}: {}", msg::kProgramName,
                                      fmt::format(pm::kRecordsWaitElsewhere, other.records.size(),
                                                  journal->path(), other.shown)));
    }

    StationPrinter printer(o, terminal, out);
    // Held by pointer so that it can be destroyed at a chosen point, before the waiting records
    // are counted. The printer is declared first because the station reports to it until its end.
    auto station = std::make_unique<production::Station>(setup, printer);
    const int worst = RunStation(o, *station, printer, ports, out, terminal, stop);
    // Copied now, since the station is gone after the reset.
    const std::string halted = station->halted();
    // The station's last delivery happens as it goes.
    station.reset();
    if (!halted.empty()) {
        // Nothing is said to wait in a journal that is gone.
        terminal.line(fmt::format("{}: {}", msg::kProgramName, halted));
        // A halted station never ends as success: 0 becomes 1, while a link failure stays 3.
        return std::max<int>(worst, kExitFailed);
    }
    // Read only now, because the last delivery can still report a refusal or clear one.
    const std::string refusal = printer.refusal();
    if (const production::Journal* kept = setup.records->journal()) {
        // Counted after the last delivery, so only records that are really left over are named.
        // They cause a message but do not change the exit code.
        const size_t waiting = setup.records->waiting();
        const std::string& journal = kept->path();
        const std::string store = setup.store->location();
        if (waiting > 0 && !o.quiet)
            terminal.line(fmt::format(
                "{}: {}", msg::kProgramName,
                refusal.empty()
                    ? fmt::format(pm::kRecordsWaiting, waiting, journal, store)
                    : fmt::format(pm::kRecordsRefused, waiting, journal, store, refusal)));
    }
    return worst;
}

int ListRecords(const Options& o, std::ostream& out, Terminal& terminal) {
    const std::string location = RecordsLocation(o);
    // Only a file can be looked for in this way; whether a server answers shows when the store is
    // opened.
    if (!production::IsPostgresLocation(location) &&
        !std::filesystem::exists(image::PathFromUtf8(location)))
        throw InputError{kExitUsage, fmt::format(msg::kNoRecords, location)};
    // Left empty without --since, which selects all records.
    std::string since;
    if (!o.since.empty()) {
        const auto normalised = production::NormaliseUtc(o.since);
        if (!normalised) throw InputError{kExitUsage, fmt::format(pm::kBadSince, o.since)};
        since = *normalised;
    }
    // Only read: a listing needs no write access to the file.
    production::OpenResult opened =
        production::OpenStore(location, production::StoreAccess::ReadOnly);
    // A store that is merely away is not refused here; any other failure to open ends the listing.
    if (!opened.store && !opened.away) throw InputError{kExitUsage, opened.error};
    production::ListResult list;
    if (opened.store) list = opened.store->list(since);
    if (!list.error.empty()) throw InputError{kExitFailed, list.error};
    // A server that does not answer still leaves what waits here to be shown.
    if (opened.away)
        terminal.line(fmt::format("{}: {}", msg::kProgramName,
                                  fmt::format(msg::kStoreUnreachable, opened.error)));
    // What can be shown is still printed when the server is away, but the exit code tells scripts
    // that the listing is incomplete.
    const int code = opened.away ? kExitFailed : kExitOk;
    const std::string shown = production::ShownLocation(location);
    // What this station's journal still holds comes after.
    const auto held = WaitingRecords(o, shown, opened.store ? opened.store->identity() : "", since);
    // Both lists run in step: waitingFor[i] names the store that waiting[i] is meant for.
    std::vector<production::ChipRecord> waiting;
    std::vector<std::string> waitingFor;
    for (const auto& store : held)
        for (const auto& r : store.records) {
            waiting.push_back(r);
            waitingFor.push_back(store.shown);
        }

    if (o.json) {
        for (const auto& r : list.records) {
            json j = RecordJson(r);
            j["waiting"] = false;
            out << JsonText(j) << '\n';
        }
        for (size_t i = 0; i < waiting.size(); ++i) {
            json j = RecordJson(waiting[i]);
            // The record has no id until the store has taken it; null keeps the key present in
            // every object.
            j["id"] = nullptr;
            j["waiting"] = true;
            j["waitingFor"] = waitingFor[i];
            out << JsonText(j) << '\n';
        }
        return code;
    }
    if (o.csv) {
        out << production::RecordCsvHeading() << ",waiting\n";
        for (const auto& r : list.records) out << production::RecordCsvRow(r) << ",no\n";
        for (const auto& r : waiting) {
            // A copy, because the id is changed for the output. Inside this loop the name hides
            // the list of stores above.
            production::ChipRecord held = r;
            held.id = 0;  // not in the store yet
            out << production::RecordCsvRow(held) << ",yes\n";
        }
        return code;
    }
    const auto& h = msg::kRecordHeading;
    out << fmt::format(msg::kRecordRowFmt, h[0], h[1], h[2], h[3], h[4], h[5], h[6]) << '\n';
    // Shared by stored and waiting records, which differ only in the result text. OneLine keeps a
    // reason with line breaks from splitting the row.
    auto row = [&](const production::ChipRecord& r, std::string_view result) {
        out << fmt::format(
                   msg::kRecordRowFmt, r.timeUtc, r.station, r.port, SerialText(r.serialNumber),
                   result, fmt::format("{:.2f}", r.seconds),
                   r.failedStep.empty() ? "" : boot::OneLine(r.failedStep + ": " + r.reason))
            << '\n';
    };
    for (const auto& r : list.records) row(r, r.result);
    for (const auto& r : waiting) row(r, fmt::format(msg::kWaitingResultFmt, r.result));
    // Only the table ends with these lines, one for each store with its count; the JSON form names
    // the store in each waiting record instead.
    for (const auto& store : held)
        out << fmt::format(pm::kRecordsWaiting, store.records.size(), StationJournal(o),
                           store.shown)
            << '\n';
    return code;
}

}  // namespace vesk::cli
