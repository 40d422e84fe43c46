#pragma once
// The event stream's source: waits for the stations' live state to change
// (PostgreSQL's NOTIFY, or a file read again twice a second), reads it and
// hands each station that wrote since the last look to the event streams
// as one server-sent event. A heartbeat each second lets the server notice
// clients that went away and the page notice a server that did.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "production/record_query.h"

namespace vesk::fleet {

// "event: station" with the row's LiveRowJson, one per row.
std::string LiveEvents(const std::vector<production::LiveRow>& rows);

class LiveFeed {
public:
    static constexpr int kLookMs = 500;

    using Send = std::function<void(const std::string& events)>;
    LiveFeed(production::RecordReader& reader, Send send);
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

private:
    void loop();

    production::RecordReader& reader_;
    const Send send_;
    std::map<std::string, std::string> seen_;  // station -> the update last sent
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

}  // namespace vesk::fleet
