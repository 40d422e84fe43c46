// The fleet view at a factory's scale, measured side by side in one run
// against a private PostgreSQL server (fsync off, as the tests run it):
//
// - the store seeded with --records chip records over --days days
//   (INSERT ... SELECT generate_series; one port of each station fails
//   every third chip, the rest one in a hundred);
// - --stations stations of --ports ports each publishing their live state
//   once a second, each through the store as a station does (threads of
//   this program, a connection each);
// - vesk-fleet, the real program, answering the line view (/api/stations),
//   each yield grouping for today, a page of today's records and a trace,
//   over HTTP while that goes on: median and 99th percentile, and each
//   median's ratio to a bare SELECT count(*) of today's rows (the rows those
//   queries group), timed in the same rounds;
// - --clients event streams open at once: the time from a station's write
//   to its event at each client (median, p99), and the server's CPU and
//   memory with the streams open against the same time without them.
//
// Prints figures; asserts nothing.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "production/live_state.h"
#include "production/store.h"
#include "tests/production/pg_server.h"
#include "tests/sim/chipsim_process.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Size and length of one run, filled in by main and only read afterwards. The defaults spread ten
// million records over 30 days, which is one every 0.2592 s, or about 333,000 for a whole day.
struct Options {
    long long records = 10'000'000;
    int days = 30;
    int stations = 100;
    int ports = 16;
    int clients = 50;
    // Split in two by integer division: 20 gives 10 s of measuring without the event streams and
    // 10 s with them.
    int seconds = 20;
    int rounds = 40;
    // Threads that share out the stations between them; no command line flag sets it. With the
    // defaults each thread writes for 10 stations.
    int publishers = 10;
    std::string trySql;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Steady clock readings have no meaning outside this machine, but the publishers and the event
// clients are threads of one process, so the difference of two readings is a true delay, untouched
// by changes to the wall clock.
long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Median and 99th percentile (nearest rank) of `values`.
std::pair<double, double> MedianP99(std::vector<double> values) {
    if (values.empty()) return {0, 0};
    std::sort(values.begin(), values.end());
    // Indexes the sorted values by the fraction of their count. For 40 rounds the median is index
    // 20 and the 99th percentile is index 39 (0.99 * 40 = 39.6, cut to 39), so at that size p99 is
    // simply the slowest round.
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99)};
}

// Runs one statement and drops whatever rows it returns, so it serves commands and queries alike.
// A failure throws with the first 60 characters of the SQL, enough to tell the statements apart
// without printing a whole INSERT.
void Exec(PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql.substr(0, 60) + ": " + PQresultErrorMessage(r));
    PQclear(r);
}

// The records over `days` days up to now, in chunks so progress shows.
void Seed(PGconn* conn, const Options& o) {
    constexpr long long kChunk = 1'000'000;
    // Row i is dated i * span / records seconds before now, so row 1 is the newest and the last
    // row lies the full span back. By default row 4242 falls about 1,100 s ago.
    const double spanSeconds = o.days * 86400.0;
    for (long long from = 1; from <= o.records; from += kChunk) {
        const long long to = std::min(o.records, from + kChunk - 1);
        // Station and port follow from i alone: with 100 stations and 16 ports, i = 4242 is
        // station line-042 and port (4242 / 100) % 16 = 10. Port number 5 is the one that fails on
        // multiples of 3, so it takes at least 6 ports to have it. The float8 cast matters: in
        // integers, i times the span would overflow and the division would truncate.
        Exec(conn, fmt::format(R"(
INSERT INTO vesk_chip_records (time_utc, station, port, adapter_serial, identity,
  flash_size_code, code_file, code_size, code_crc, serial_pool, serial_number, result,
  failed_step, reason, seconds, job, code_sha256)
SELECT now() - make_interval(secs => i * {0}::float8 / {1}),
  'line-' || lpad((i % {2})::text, 3, '0'), '/dev/ttyUSB' || (i / {2}) % {3},
  'FT' || (i % {2}), 'KT470xP_Boot_V1.0', 3, 'fw.hex', 65536, i % 65536, 'line3', i,
  f.result, CASE WHEN f.result = 'ok' THEN '' ELSE (ARRAY['connect','erase','write','verify'])[1 + i % 4] END,
  CASE WHEN f.result = 'ok' THEN '' ELSE 'reason ' || i % 17 END, 0.5, 'line3',
  'a6a0481946b528393c3e4c95772b5f91efef118933bcdf4a83331d48696686ce'
FROM generate_series({4}, {5}) AS i,
  LATERAL (SELECT CASE WHEN (i / {2}) % {3} = 5 AND i % 3 = 0 THEN 'failed'
                       WHEN i % 100 = 0 THEN 'failed' ELSE 'ok' END AS result) AS f)",
                               spanSeconds, static_cast<double>(o.records), o.stations, o.ports,
                               from, to));
        std::printf("  seeded %lld records\n", to);
        std::fflush(stdout);
    }
    // Freshly loaded rows have neither planner statistics nor visibility marks. Setting both now
    // keeps the timed queries from depending on when autovacuum happens to arrive.
    Exec(conn, "VACUUM ANALYZE vesk_chip_records");
}

// One GET over a connection of its own; the reply's status.
unsigned Get(unsigned short port, const std::string& target) {
    // The context is never run, because the calls below are blocking ones. They throw on a network
    // error, which ends the benchmark rather than counting as a bad answer.
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's own limit for a response body is 8 MiB, and a longer reply would make the read
    // throw.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    return parser.get().result_int();
}

// Stations writing their live state once a second, spread over the second,
// each write carrying when it was made (benchSentNs) for the event clients.
class Publishers {
public:
    Publishers(const std::string& uri, const Options& o) {
        // The lambda takes its own copies of the URI and the options, so the threads don't depend
        // on the constructor's arguments living on.
        for (int t = 0; t < o.publishers; ++t)
            threads_.emplace_back([this, uri, o, t] { run(uri, o, t); });
    }
    ~Publishers() {
        // A thread looks at the flag after its sleep, so the join can wait for up to one step: 100
        // ms when a thread has 10 stations, a full second when it has one.
        ending_ = true;
        for (auto& t : threads_) t.join();
    }
    long long writes() const { return writes_; }
    long long failures() const { return failures_; }

private:
    void run(const std::string& uri, const Options& o, int t) {
        auto opened = production::OpenStore(uri);
        if (!opened.store) return;
        std::vector<production::StationLive> mine;
        // Deals the stations out in turn: with 10 threads, thread 3 takes 3, 13, 23 and so on. The
        // names have the same form as the seeded ones, so live states and records belong to the
        // same stations.
        for (int s = t; s < o.stations; s += o.publishers) {
            production::StationLive live;
            live.station = fmt::format("line-{:03}", s);
            live.host = "bench";
            live.job = "line3";
            live.chip = "KT470xP";
            live.startedUtc = "2026-05-04T08:00:00.000Z";
            live.images = {{"code", {{"file", "fw.hex"}, {"crc", "97C6"}}}};
            for (int p = 0; p < o.ports; ++p)
                live.ports[fmt::format("/dev/ttyUSB{}", p)] = production::PortLive{};
            mine.push_back(std::move(live));
        }
        // With more threads than stations some get none, and the division below would be by zero.
        if (mine.empty()) return;
        // Each thread goes through its stations once a second, and the threads start staggered
        // within one step. For 100 stations and 10 threads the step is 100 ms and the offset 10 ms
        // per thread, so a write falls due every 10 ms overall.
        const auto step = std::chrono::microseconds(1'000'000 / mine.size());
        auto next = Clock::now() + step * t / o.publishers;
        for (unsigned round = 0; !ending_; ++round)
            for (auto& live : mine) {
                // Waits for a fixed schedule rather than for a fixed pause, so the time a write
                // takes doesn't lower the rate. After a slow write the overdue ones follow at once
                // until the thread has caught up.
                std::this_thread::sleep_until(next);
                next += step;
                if (ending_) return;
                for (auto& [name, port] : live.ports) {
                    port.state = production::ChipState::Writing;
                    // Changes from one round to the next, so a station never publishes the same
                    // state twice running.
                    port.percent = static_cast<int>(round % 100);
                    port.serialNumber = round;
                }
                auto state = production::LiveJson(live);
                // Stamped just before the write, so the delay seen by a client covers the store,
                // the server and the stream.
                state["benchSentNs"] = NowNs();
                // An empty string means the write succeeded; any other return counts as a failure
                // and the loop carries on.
                if (opened.store->publishLive(live.station, state.dump()).empty())
                    ++writes_;
                else
                    ++failures_;
            }
    }

    std::atomic<bool> ending_{false};
    std::atomic<long long> writes_{0}, failures_{0};
    std::vector<std::thread> threads_;
};

// Event-stream clients on one thread: each event's delay from the write it
// carries, for writes made after `from`.
class EventClients {
public:
    EventClients(unsigned short port, int count) {
        for (int i = 0; i < count; ++i) {
            // Plain sockets with a hand-written request: the replies never end and are only
            // searched for the time stamp, so no HTTP parser is needed.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                throw std::runtime_error("event client: connect failed");
            const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
                throw std::runtime_error("event client: write failed");
            fds_.push_back({fd, POLLIN, 0});
        }
        // Text left over from each stream, at the same index as its socket. Both vectors are
        // complete before the thread starts and keep their size after that, which is why they need
        // no lock.
        pending_.resize(fds_.size());
        thread_ = std::thread([this] { run(); });
    }
    ~EventClients() {
        // The thread has to be joined before the sockets are closed, since it may still be polling
        // or reading them.
        ending_ = true;
        thread_.join();
        for (auto& p : fds_) close(p.fd);
    }
    // Selects by the time a write was made, not by when its event arrives, so old states sent as a
    // stream opens are left out. Until this is called the limit is the largest possible value and
    // nothing counts.
    void countFrom(long long ns) { from_ = ns; }
    std::vector<double> delaysMs() {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    long long bytes() const { return bytes_; }

private:
    void run() {
        constexpr std::string_view kSent = "\"benchSentNs\":";
        char chunk[65536];
        while (!ending_) {
            // The timeout of 100 ms lets the loop notice the end even when no stream has anything
            // to send.
            if (poll(fds_.data(), fds_.size(), 100) <= 0) continue;
            // Taken once before the reads, so the work of searching the first streams isn't added
            // to the delays of the later ones.
            const long long now = NowNs();
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (!(fds_[i].revents & POLLIN)) continue;
                // One read per stream and pass; anything beyond 64 KiB stays in the socket, and
                // the next poll returns at once for it.
                const ssize_t n = read(fds_[i].fd, chunk, sizeof chunk);
                if (n <= 0) continue;
                bytes_ += n;
                std::string& text = pending_[i];
                text.append(chunk, static_cast<size_t>(n));
                size_t at = 0;
                for (size_t found; (found = text.find(kSent, at)) != std::string::npos;) {
                    const size_t start = found + kSent.size();
                    const size_t end = text.find_first_not_of("0123456789", start);
                    // A read may stop in the middle of the number. Without a character after the
                    // digits it can't be known to be complete, so the marker and its digits stay
                    // in the buffer for the next read.
                    if (end == std::string::npos) break;
                    const long long sent = std::stoll(text.substr(start, end - start));
                    if (sent >= from_) {
                        std::lock_guard lock(mutex_);
                        // Nanoseconds to milliseconds: a difference of 2,500,000 is stored as 2.5.
                        delays_.push_back((now - sent) / 1e6);
                    }
                    at = end;
                }
                text.erase(0, at);
                // Bounds the buffer when no marker turns up. The last 64 characters are kept
                // because a marker may be split there: 14 characters plus at most 19 digits fit
                // well within them.
                if (text.size() > (1u << 20)) text.erase(0, text.size() - 64);
            }
        }
    }

    std::vector<pollfd> fds_;
    std::vector<std::string> pending_;
    std::atomic<bool> ending_{false};
    std::atomic<long long> from_{std::numeric_limits<long long>::max()};
    std::atomic<long long> bytes_{0};
    // Guards only delays_, which the thread appends to while Run copies it; the other shared
    // values are atomics.
    std::mutex mutex_;
    std::vector<double> delays_;
    std::thread thread_;
};

// The server's CPU time (user + system, seconds) and memory (kB).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses. Starting after the last one makes the next word field 3, which is where the
    // count below begins.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The colon is part of the match, so a key can't match a longer name. Parsing skips the blanks
    // before the number and stops at the unit. The result is -1 when the line is absent.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// CPU is a share of one core, so a server busy on several threads can exceed 100. Memory is the
// figure at the end of the span, not an average.
struct Load {
    double cpuPercent;
    long rssKb;
};
Load Measure(pid_t pid, std::chrono::seconds span) {
    const double cpu = CpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    // Divides by the time that really passed, as a sleep may overrun. Half a second of CPU over 10
    // s gives 5 %.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {100 * (CpuSeconds(pid) - cpu) / seconds, StatusKb(pid, "VmRSS")};
}

int Run(const Options& o) {
    std::printf("fleet_bench: %lld records over %d days, %d stations x %d ports, %d clients\n",
                o.records, o.days, o.stations, o.ports, o.clients);
    // Declared first and so destroyed last, after the event clients and the publishers have joined
    // their threads.
    production::testing::PgServer server;
    const std::string uri = server.uri("postgres");
    {
        // Opened once and closed again before seeding: no SQL here creates vesk_chip_records, so
        // Seed relies on the store having been opened.
        auto opened = production::OpenStore(uri);
        if (!opened.store) throw std::runtime_error(opened.error);
    }
    PGconn* conn = PQconnectdb(uri.c_str());
    const auto seedStart = Clock::now();
    Seed(conn, o);
    std::printf("seeding: %.1f s\n", Ms(Clock::now() - seedStart) / 1000);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t fleet = sim::testing::SpawnProgram(
        {VESK_FLEET_PROGRAM, "--records", uri, "--listen", "127.0.0.1:0"}, pipeFds[1]);
    // With this copy of the write end still open, the read below would never see end of file if
    // the program exited without printing a line.
    close(pipeFds[1]);
    std::string first;
    for (char c; read(pipeFds[0], &c, 1) == 1 && c != '\n';) first += c;
    // Port 0 lets the system pick a free port, so the real one is read from the end of the
    // program's first line. If that line is missing, stoi throws and the run stops.
    const unsigned short port =
        static_cast<unsigned short>(std::stoi(first.substr(first.rfind(':') + 1)));

    Publishers publishers(uri, o);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The publishers are already running here, so what the second measurement adds comes from the
    // streams and not from the stations' writes.
    const Load quiet = Measure(fleet, std::chrono::seconds(o.seconds / 2));

    EventClients clients(port, o.clients);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past each stream's opening
    clients.countFrom(NowNs());
    // The byte count runs from the first connection on, so only its growth during the measured
    // span goes into the rate.
    const long long bytesBefore = clients.bytes();
    const Load busy = Measure(fleet, std::chrono::seconds(o.seconds / 2));
    const double mbPerSecond = (clients.bytes() - bytesBefore) / 1e6 / (o.seconds / 2);

    // Queries with the publishers and the streams going on.
    const std::string today = fmt::format("{:%Y-%m-%d}", fmt::gmtime(std::time(nullptr)));
    const std::string since = "&since=" + today;
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"line view", "/api/stations"},
        {"yield by station", "/api/yield?by=station" + since},
        {"yield by port", "/api/yield?by=port" + since},
        {"yield by job", "/api/yield?by=job" + since},
        {"yield by hour", "/api/yield?by=hour" + since},
        {"failures by step", "/api/yield?by=step" + since},
        {"failures by reason", "/api/yield?by=reason" + since},
        {"records, a page", "/api/records?limit=100" + since},
        {"trace of a number", "/api/trace?serial=4242&pool=line3"},
    };
    const std::string countSql =
        "SELECT count(*) FROM vesk_chip_records WHERE time_utc >= '" + today + "'";
    // Each round times the count and then every query once, so a slow spell on the machine touches
    // both sides of the ratio. A median of 30 ms against a count of 15 ms prints as 2.00.
    const auto timeRounds = [&](const char* title) {
        std::vector<std::vector<double>> times(queries.size());
        std::vector<double> counts;
        std::string rows = "?";
        unsigned bad = 0;
        for (int round = 0; round < o.rounds; ++round) {
            auto start = Clock::now();
            PGresult* r = PQexec(conn, countSql.c_str());
            counts.push_back(Ms(Clock::now() - start));
            if (PQresultStatus(r) == PGRES_TUPLES_OK) rows = PQgetvalue(r, 0, 0);
            PQclear(r);
            for (size_t q = 0; q < queries.size(); ++q) {
                start = Clock::now();
                // Includes opening the connection, as Get makes a new one per call. An answer
                // other than 200 is still timed, and the total is printed below the table.
                if (Get(port, queries[q].second) != 200) ++bad;
                times[q].push_back(Ms(Clock::now() - start));
            }
        }
        const auto [countMedian, countP99] = MedianP99(counts);
        std::printf(
            "\nqueries over HTTP%s, %d rounds, today's rows: %s (publishers and %d "
            "streams on)\n",
            title, o.rounds, rows.c_str(), o.clients);
        std::printf("%-22s %10s %10s %10s\n", "query", "median ms", "p99 ms", "x count(*)");
        std::printf("%-22s %10.1f %10.1f %10s\n", "bare count(*)", countMedian, countP99, "1.00");
        for (size_t q = 0; q < queries.size(); ++q) {
            const auto [median, p99] = MedianP99(times[q]);
            std::printf("%-22s %10.1f %10.1f %10.2f\n", queries[q].first.c_str(), median, p99,
                        median / countMedian);
        }
        if (bad) std::printf("%u answers were not 200\n", bad);
    };
    timeRounds("");
    // What an index would change, before it goes into the schema.
    if (!o.trySql.empty()) {
        Exec(conn, o.trySql);
        // Renews the statistics too, which an index on an expression gets only from ANALYZE, so
        // the second table shows plans that know about the change.
        Exec(conn, "VACUUM ANALYZE vesk_chip_records");
        timeRounds((" after " + o.trySql).c_str());
    }

    // Covers the writes since countFrom, including those made during the query rounds, whereas the
    // MB/s figure is from the measured span alone.
    const auto [eventMedian, eventP99] = MedianP99(clients.delaysMs());
    std::printf("\nevents: %zu delays at %d clients, median %.1f ms, p99 %.1f ms; %.1f MB/s out\n",
                clients.delaysMs().size(), o.clients, eventMedian, eventP99, mbPerSecond);
    std::printf("publishers: %lld writes, %lld failed\n", publishers.writes(),
                publishers.failures());
    std::printf(
        "vesk-fleet: CPU %.1f %% and RSS %ld kB without streams; CPU %.1f %% and RSS %ld "
        "kB with %d (peak RSS %ld kB)\n",
        quiet.cpuPercent, quiet.rssKb, busy.cpuPercent, busy.rssKb, o.clients,
        StatusKb(fleet, "VmHWM"));
    // Comes after the peak memory was read, since that figure goes away with the process. Waiting
    // for the child keeps it from being left as a zombie.
    kill(fleet, SIGTERM);
    waitpid(fleet, nullptr, 0);
    PQfinish(conn);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"fleet_bench: the fleet view with a factory's records and stations"};
    app.add_option("--records", o.records, "records seeded")->capture_default_str();
    app.add_option("--days", o.days, "days they span, up to now")->capture_default_str();
    app.add_option("--stations", o.stations, "stations publishing")->capture_default_str();
    app.add_option("--ports", o.ports, "ports per station")->capture_default_str();
    app.add_option("--clients", o.clients, "event-stream clients")->capture_default_str();
    app.add_option("--seconds", o.seconds, "seconds measured, half without the clients")
        ->capture_default_str();
    app.add_option("--rounds", o.rounds, "rounds of the queries")->capture_default_str();
    app.add_option("--try-sql", o.trySql,
                   "SQL (an index) to run before the queries' second rounds");
    // Returns from main by itself for --help or a bad argument, so no server is started in those
    // cases.
    CLI11_PARSE(app, argc, argv);
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fleet_bench: %s\n", e.what());
        return 1;
    }
}
