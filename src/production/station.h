#pragma once
// A production station: programs chips on several ports side by side, each
// with its own serial number and a committed record, and (in watch mode)
// every port as it appears. The command line's --job/--watch runs and the
// window's production page are thin shells over this.
//
// Flow of one chip (one worker thread per port):
//   Connecting -> [serial number drawn] -> Erasing -> Writing n% -> Verifying
//   -> Running -> record committed -> Ok        (any failure: -> Failed)
// - The serial number is drawn only after the chip connected and passed the
//   identity check, so a board that never connects spends none. A number
//   drawn for a chip that then fails stays spent and is in its record.
// - Every chip that was tried gets a record, success or failure. A chip is
//   reported Ok only after its record is committed; when the store refuses,
//   the chip's result is a failure whose reason says so.
// - stop(port) ends that worker at the next block (during the connection at
//   once) and closes its port; the chip ends Stopped and is recorded.
// - With a journal (a shared store on a server), numbers come from the
//   station's lease and records are committed to the journal: a chip is
//   reported Ok once its record is there, and the station's forwarder
//   thread delivers the records to the shared store whenever it answers and
//   draws the next lease before the last one runs out, so an outage of the
//   server does not stop the line.
//
// Threads: the listener is called on the workers' threads, several at once,
// and must be thread-safe; a GUI marshals to its own thread there. Every
// Station member may be called from any one controlling thread (the GUI
// thread, the command line's main thread); the destructor stops every worker
// and waits for it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boot/operations.h"
#include "image/firmware_image.h"
#include "link/serial_device.h"
#include "production/chip_record.h"
#include "production/job_file.h"
#include "production/record_path.h"
#include "production/store.h"

namespace vesk::production {

enum class ChipState {
    Waiting,     // the port is known, the worker has not started
    Connecting,  // catching the boot loader, identity check, baud switch
    Erasing,
    Writing,  // ChipProgress::percent tells how far
    Verifying,
    Running,    // starting the application
    Recording,  // committing the record
    Ok,
    Failed,  // also a stopped chip
};

// How a chip's run ended; the command line maps these to exit codes 0, 1, 3
// and 130.
enum class ChipOutcome {
    Ok,
    Failed,      // the chip refused, verify failed, wrong identity, record not stored
    LinkFailed,  // port cannot be opened, no answer within the timeout, unplugged
    Stopped,     // stop() or stopAll()
};

struct ChipProgress {
    std::string port;
    ChipState state = ChipState::Waiting;
    int percent = 0;                       // Writing: 0..100
    std::optional<uint64_t> serialNumber;  // once drawn
};

struct ChipResult {
    std::string port;
    ChipOutcome outcome = ChipOutcome::Failed;
    std::optional<uint64_t> serialNumber;
    std::string failedStep;  // connect, serial, erase, write, verify, run, record; "" when ok
    std::string reason;      // "" when ok
    double seconds = 0;
    ChipRecord record;  // as committed (id set) or as it would have been
    bool recorded = false;
    // False for a port another program (another station) holds: no chip was
    // tried there, so it has no record and counts in no total.
    bool tried = true;

    bool ok() const { return outcome == ChipOutcome::Ok; }
};

class StationListener {
public:
    virtual ~StationListener() = default;
    // A chip's state or percentage changed. Worker thread.
    virtual void chipProgress(const ChipProgress& progress) = 0;
    // A chip's run ended; its record is committed when result.recorded.
    // Worker thread, the worker's last call.
    virtual void chipFinished(const ChipResult& result) = 0;
    // The chip's status-log text exactly as the boot layer writes it ("\r\n"
    // line ends, pieces of lines) and its message-box texts. Worker thread.
    virtual void chipLog(const std::string& port, std::string_view text) { (void)port, (void)text; }
    virtual void chipMessage(const std::string& port, std::string_view text) {
        (void)port, (void)text;
    }
    // The shared store answered the forwarder with a refusal (a grant taken
    // away), or took records again after one ("" then). Forwarder thread,
    // once per change.
    virtual void deliveryRefused(std::string_view reason) { (void)reason; }
};

using DeviceFactory = std::function<std::unique_ptr<link::SerialDevice>(const std::string& port)>;

// Everything every chip of a station shares. Check the inputs before (chip
// type, baud, image files, CheckSerialPlacement): the station takes them as
// they are.
struct StationSetup {
    std::string station;  // name in the records
    std::string job;      // the job's name in the records; "" without a job
    std::string chip;     // MCU type as the chip table names it
    std::string baud = "115200";
    bool dtrReset = false;
    double timeoutSeconds = 10;  // how long the connection may take
    std::shared_ptr<const image::ImageSet> images;
    boot::ImageKinds kinds;                  // which images go in (data and eeprom share dataImage)
    SerialSettings serial;                   // bytes 0: no serial numbers
    std::shared_ptr<ProductionStore> store;  // required
    // Where numbers and records go for `store`: required, set by
    // ChooseRecordPath once the store is open.
    std::shared_ptr<RecordPath> records;
    unsigned leaseSize = kDefaultLeaseSize;  // numbers drawn at once into the journal
    // Image kind ("code", "data", "eeprom") -> its file's SHA-256, for the
    // records (NoteImageDigests).
    std::map<std::string, std::string> imageSha256;
    DeviceFactory makeDevice;  // empty: the platform's serial port
    // The adapter's USB serial number for a port; empty: AdapterSerial().
    std::function<std::string(const std::string& port)> adapterSerial;
    // Publish the station's live state to the store for the fleet view
    // (LivePublisher).
    bool publishLive = false;
};

struct StationTotals {
    unsigned ok = 0;
    unsigned failed = 0;       // every other outcome, stopped included
    unsigned serialsUsed = 0;  // numbers drawn, for ok and failed chips alike

    bool operator==(const StationTotals&) const = default;
};

// Sets setup.records for setup.store: straight to a local store, else
// through the journal at `journalPath` (DefaultJournalPath(setup.station)
// when empty). The refusal, or "".
std::string ChooseRecordPath(StationSetup& setup, const std::string& journalPath = {});

// The images a station programs, each under the name a job pins it by
// ("code", "data", "eeprom"); the Data and EEPROM kinds share dataImage.
struct ProgrammedImage {
    const char* kind;
    const image::FirmwareImage* image;
};
std::vector<ProgrammedImage> ProgrammedImages(const boot::ImageKinds& kinds,
                                              const image::ImageSet& images);

// Fills setup.imageSha256 with the digests of the bytes its images were
// loaded from; an image not loaded from a file is left out.
void NoteImageDigests(StationSetup& setup);

// A job's name as records carry it: the job file's name without folder and
// extension ("line3" for /jobs/line3.toml).
std::string JobName(const std::string& jobFile);

// One chip's whole run on the calling thread: what a Station worker does.
// `stop` is checked between blocks.
ChipResult RunChip(const StationSetup& setup, const std::string& port,
                   const std::atomic<bool>& stop, StationListener& listener);

class LivePublisher;

class Station {
public:
    Station(StationSetup setup, StationListener& listener);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts a worker for `port`. False when one runs for that port already.
    bool program(const std::string& port);

    // Watch mode: the ports present now. Each port that was not present at
    // the previous call is programmed (with `programNew`; otherwise only
    // remembered, for the ports there before watching began). A port that
    // stays present is not programmed again until it was gone once.
    void portsPresent(const std::vector<std::string>& ports, bool programNew = true);

    // Ends the port's worker at the next block and closes its port.
    void stop(const std::string& port);
    void stopAll();
    // Blocks until no worker runs.
    void wait();
    // Workers running now.
    size_t running() const;
    StationTotals totals() const;
    const StationSetup& setup() const { return setup_; }
    // Records in the journal that the shared store does not have yet.
    size_t waiting() const;
    // Delivers what waits and tops the lease up now, on the calling thread;
    // whether nothing is left waiting.
    bool forward();
    // Why the station stopped itself (its journal was removed or replaced,
    // so no chip could be reported ok any more); "" while it runs on. A
    // halted station starts no chip.
    std::string halted() const;

private:
    struct Worker {
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void reapLocked();
    void forwardLoop();

    // Hands every call on to the station's listener and the live state.
    class Tee final : public StationListener {
    public:
        Tee(StationListener& listener, LivePublisher* live) : listener_(listener), live_(live) {}
        void chipProgress(const ChipProgress& progress) override;
        void chipFinished(const ChipResult& result) override { listener_.chipFinished(result); }
        void chipLog(const std::string& port, std::string_view text) override {
            listener_.chipLog(port, text);
        }
        void chipMessage(const std::string& port, std::string_view text) override {
            listener_.chipMessage(port, text);
        }
        void deliveryRefused(std::string_view reason) override {
            listener_.deliveryRefused(reason);
        }

    private:
        StationListener& listener_;
        LivePublisher* live_;
    };

    const StationSetup setup_;
    std::unique_ptr<LivePublisher> live_;  // when setup_.publishLive
    Tee tee_;
    StationListener& listener_;  // tee_
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Worker>> workers_;
    std::set<std::string> present_;
    StationTotals totals_;
    std::string halted_;
    // The forwarder: woken when a record is kept or a lease runs low, and
    // every few seconds while anything waits.
    std::mutex forwardMutex_;  // one forward() at a time
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool ending_ = false;
    std::atomic<bool> storeAnswered_{true};
    std::mutex refusalMutex_;
    std::string refusal_;  // the store's last refusal; "" once it took a record
    std::thread forwarder_;
};

}  // namespace vesk::production
