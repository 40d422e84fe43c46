/*
 * Turns what a station's workers report into one JSON text per station. LiveOf() fills the part
 * that stays fixed, progress() and finished() change a port's entry under mutex_, and changed()
 * wakes loop(). That thread renders the whole snapshot under the same mutex but hands it to the
 * store with the mutex released, so a slow store doesn't hold up a worker.
 */
#include "production/live_state.h"

#include <array>

#include "image/image_selection.h"
#include "link/system_host.h"

namespace vesk::production {

using json = nlohmann::json;

std::string_view ChipStateName(ChipState state) {
    // In ChipState's order.
    constexpr std::array<std::string_view, 9> kNames = {"waiting",   "connecting", "erasing",
                                                        "writing",   "verifying",  "running",
                                                        "recording", "ok",         "failed"};
    // The index is unchecked: a state added to ChipState needs its name at the same place here.
    return kNames[static_cast<size_t>(state)];
}

json LiveJson(const StationLive& live) {
    json ports = json::array();
    for (const auto& [name, p] : live.ports)
        ports.push_back({{"port", name},
                         {"state", ChipStateName(p.state)},
                         {"percent", p.percent},
                         {"serialNumber", p.serialNumber ? json(*p.serialNumber) : json(nullptr)},
                         {"lastResult", p.lastResult},
                         {"lastReason", p.lastReason},
                         {"lastSeconds", p.lastSeconds}});
    return {
        {"station", live.station}, {"host", live.host},          {"job", live.job},
        {"chip", live.chip},       {"started", live.startedUtc}, {"images", live.images},
        {"ports", ports},          {"ok", live.totals.ok},       {"failed", live.totals.failed}};
}

StationLive LiveOf(const StationSetup& setup) {
    StationLive live;
    live.station = setup.station;
    live.host = link::HostName();
    live.job = setup.job;
    live.chip = setup.chip;
    live.startedUtc = UtcNow();
    // Without images the field stays an empty object.
    if (setup.images) {
        const auto image = [&](std::string_view kind, const image::FirmwareImage& i) {
            const auto digest = setup.imageSha256.find(std::string(kind));
            live.images[std::string(kind)] = {
                {"file", i.path},
                {"crc", image::CrcText(i.crc)},
                {"sha256", digest == setup.imageSha256.end() ? "" : digest->second},
                {"buildId", i.buildId}};
        };
        if (setup.kinds.code) image("code", setup.images->codeImage);
        if (setup.kinds.data) image("data", setup.images->dataImage);
        // EEPROM contents come from the data image too, but the digest is looked up under its own
        // kind.
        if (setup.kinds.eeprom) image("eeprom", setup.images->dataImage);
    }
    return live;
}

LivePublisher::LivePublisher(std::shared_ptr<ProductionStore> store, StationLive start)
    : store_(std::move(store)), live_(std::move(start)) {
    // Started last, since loop() uses the other members at once.
    thread_ = std::thread([this] { loop(); });
}

LivePublisher::~LivePublisher() {
    {
        // Set under the mutex, so loop() can't miss it between testing its condition and falling
        // asleep.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LivePublisher::progress(const ChipProgress& progress) {
    {
        std::lock_guard lock(mutex_);
        // A port's first report creates its entry; the last* fields keep the previous chip's
        // outcome meanwhile.
        PortLive& port = live_.ports[progress.port];
        port.state = progress.state;
        port.percent = progress.percent;
        port.serialNumber = progress.serialNumber;
    }
    changed();
}

void LivePublisher::finished(const ChipResult& result, const StationTotals& totals) {
    {
        std::lock_guard lock(mutex_);
        PortLive& port = live_.ports[result.port];
        port.state = result.ok() ? ChipState::Ok : ChipState::Failed;
        port.serialNumber = result.serialNumber;
        port.lastResult = result.record.result;
        port.lastReason = result.reason;
        port.lastSeconds = result.seconds;
        live_.totals = totals;
    }
    changed();
}

// Call with mutex_ free: it is locked again here.
void LivePublisher::changed() {
    {
        std::lock_guard lock(mutex_);
        dirty_ = true;
    }
    wake_.notify_all();
}

void LivePublisher::loop() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        // Invalid UTF-8 is replaced, as dump() would otherwise throw on this thread.
        const std::string text =
            LiveJson(live_).dump(-1, ' ', false, json::error_handler_t::replace);
        // Cleared under the lock that covered the rendering: a change made during the write sets
        // it again and ends the wait below at once.
        dirty_ = false;
        lock.unlock();
        store_->publishLive(live_.station, text);
        // Several changes close together go out as one.
        std::this_thread::sleep_for(kCoalesce);
        lock.lock();
        // With no change this waits 1000 - 100 = 900 ms, which with the sleep above makes one
        // heartbeat.
        wake_.wait_for(lock, kHeartbeat - kCoalesce, [this] { return dirty_ || ending_; });
    }
}

}  // namespace vesk::production
