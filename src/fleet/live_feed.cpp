/*
 * One thread compares each station's update time with the one last sent, turns the rows that
 * differ into events and passes them on, with a heartbeat when due.
 */
#include "fleet/live_feed.h"

#include <chrono>

#include "fleet/fleet_api.h"

namespace vesk::fleet {

using json = nlohmann::json;

// The JSON is dumped on one line, since a line break would end the data field; invalid UTF-8 is
// replaced instead of throwing.
std::string LiveEvents(const std::vector<production::LiveRow>& rows) {
    std::string events;
    for (const auto& row : rows)
        events += "event: station\ndata: " +
                  LiveRowJson(row).dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
    return events;
}

LiveFeed::LiveFeed(production::RecordReader& reader, Send send)
    : reader_(reader), send_(std::move(send)) {
    thread_ = std::thread([this] { loop(); });
}

LiveFeed::~LiveFeed() {
    ending_ = true;
    thread_.join();
}

void LiveFeed::loop() {
    using Clock = std::chrono::steady_clock;
    auto heartbeat = Clock::now();
    while (!ending_) {
        reader_.waitLive(kLookMs);
        std::vector<production::LiveRow> changed;
        for (auto& row : reader_.readLive().rows) {
            // A station met for the first time gets an empty entry here, so its row counts as
            // changed.
            std::string& last = seen_[row.station];
            if (last == row.updatedUtc) continue;
            last = row.updatedUtc;
            changed.push_back(std::move(row));
        }
        std::string events = LiveEvents(changed);
        if (Clock::now() - heartbeat >= std::chrono::seconds(1)) {
            events += ": heartbeat\n\n";
            heartbeat = Clock::now();
        }
        if (!events.empty()) send_(events);
    }
}

}  // namespace vesk::fleet
