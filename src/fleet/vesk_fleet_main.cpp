// vesk-fleet: serves the records of a line (a station's SQLite file or a
// factory's PostgreSQL server) as a page and a JSON API, read-only.

#include <fmt/format.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "fleet/fleet_messages.h"
#include "fleet/fleet_options.h"
#include "fleet/fleet_server.h"
#include "fleet/http_server.h"
#include "fleet/live_feed.h"
#include "production/job_file.h"
#include "production/store.h"

namespace {

using namespace vesk;

// Takes the first line only, without trailing spaces or carriage returns: "abc \r" gives "abc". A
// file that cannot be opened gives an empty string, just like an empty first line, and main()
// refuses both.
std::string ReadToken(const std::string& path) {
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    return token;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const fleet::ParsedOptions parsed = fleet::ParseFleetOptions(args);
    // A negative exit code means the program goes on; 0 prints to standard output, anything above
    // to standard error.
    if (parsed.exitCode >= 0) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.output;
        return parsed.exitCode;
    }
    const fleet::FleetOptions& o = parsed.options;
    std::string location = o.records;
    // A records location given directly wins; the job file is read only when there is none.
    if (location.empty() && !o.job.empty()) {
        const production::JobParse job = production::LoadJobFile(o.job);
        if (!job.job) {
            std::cerr << fmt::format(fleet::msg::kJobWithoutRecords, job.error) << '\n';
            return 2;
        }
        // The job's own records setting comes first, then the default path for its folder.
        location = job.job->records.value_or(production::DefaultRecordsPath(job.job->folder));
    }
    if (location.empty()) {
        std::cerr << fleet::msg::kNeedsRecords << '\n';
        return 2;
    }
    std::string error;
    const fleet::Listen listen = fleet::ParseListen(o.listen, error);
    if (!error.empty()) {
        std::cerr << fmt::format(fleet::msg::kBadListen, o.listen, error) << '\n';
        return 2;
    }
    std::string token;
    if (!o.tokenFile.empty()) {
        token = ReadToken(o.tokenFile);
        if (token.empty()) {
            std::cerr << fmt::format(fleet::msg::kTokenUnreadable, o.tokenFile) << '\n';
            return 2;
        }
    } else if (!fleet::IsLoopback(listen.address)) {
        // Without a token file only a loopback address is accepted.
        std::cerr << fmt::format(fleet::msg::kNeedsToken, o.listen) << '\n';
        return 2;
    }
    production::OpenResult opened =
        production::OpenStore(location, production::StoreAccess::Viewer);
    if (!opened.store) {
        std::cerr << fleet::msg::kProgramName << ": " << opened.error << '\n';
        return 2;
    }
    fleet::FleetServer answers(*opened.store, token);
    // The socket is bound here. `error` was found empty above, so any text in it afterwards comes
    // from this constructor.
    fleet::HttpServer server(
        listen.address, listen.port,
        [&answers](const fleet::Request& request) { return answers.answer(request); }, error);
    if (!error.empty()) {
        std::cerr << fmt::format(fleet::msg::kBadListen, o.listen, error) << '\n';
        return 3;
    }
    // SIGINT and SIGTERM end the server; a waiter thread takes them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    // Has to come before the waiter, the feed and the server's extra threads are started, as they
    // inherit this mask. In a thread that left them unblocked, either signal would end the process
    // before sigwait() could take it.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::thread waiter([&] {
        int signal = 0;
        // A signal that arrives before run() is not lost: the stopped server then returns from
        // run() at once.
        sigwait(&stopping, &signal);
        server.stop();
    });
    std::cout << fmt::format(fleet::msg::kListening, opened.store->location(),
                             fmt::format("{}:{}", listen.address, server.port()))
              << std::endl;
    // Declared after the server and the store, so destroyed before them: its destructor joins the
    // thread that uses both.
    fleet::LiveFeed feed(*opened.store,
                         [&server](const std::string& events) { server.broadcast(events); });
    server.run(o.threads);
    // Ended by a signal: the waiter has returned; otherwise wake it.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // The waiter uses `server` and `stopping` by reference, so it must end before they go.
    waiter.join();
    return 0;
}
