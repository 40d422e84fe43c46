#pragma once
// The JSON API over the records, without HTTP: a request's target in, the
// reply's status, type and body out, so the server only carries bytes and
// the tests ask the API directly.
//
//   /api/records?since&until&station&port&job&result&pool&serial&key&after&limit
//   /api/yield?by=station|port|job|hour|step|reason (and the same filters)
//   /api/trace?serial=N[&pool=P] | ?key=K | ?since=..&until=..
//   /api/stations            the stations, with today's counts and live state
//   /api/export?format=csv|jsonl (and the filters)
//
// Every parameter is bounded in length and checked before any query runs;
// a bad one is a 400 with its name. Calls may come from several threads at
// once when the reader allows it (both stores serialise their own calls).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "production/record_query.h"

namespace vesk::fleet {

struct Reply {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// Answers a GET of `target` (path and query, as the request line has it)
// under /api/. `nowUtc` is the time "today" and "heard ... ago" count from.
Reply AnswerApi(std::string_view target, production::RecordReader& reader,
                const std::string& nowUtc);

// The value of `name` in the query part of `target`, percent-decoded;
// nullopt when absent.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name);

// One station's live state as /api/stations and the event stream carry it:
// station, live (what the station wrote, or null), updated, heardSecondsAgo.
nlohmann::json LiveRowJson(const production::LiveRow& row);

// The path part of `target`, without the query.
std::string_view TargetPath(std::string_view target);

}  // namespace vesk::fleet
