#pragma once
// A private PostgreSQL server for one test program: initdb in a temporary
// folder, run as the `postgres` user when the tests run as root (the server
// refuses root), listening on a Unix socket in that folder only (no TCP
// port), trust authentication, stopped and removed at the end. Each test
// takes a database of its own.

#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::production::testing {

class PgServer {
public:
    // `durable` keeps fsync on, as a real server runs (benchmarks); tests
    // leave it off for speed.
    explicit PgServer(bool durable = false) : durable_(durable) {
        char folder[] = "/tmp/vesk-pg-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        dir_ = folder;
        bin_ = BinDir();
        if (geteuid() == 0) {
            const passwd* pg = getpwnam("postgres");
            if (!pg)
                throw std::runtime_error("no postgres user: is the postgresql package installed?");
            if (chown(dir_.c_str(), pg->pw_uid, pg->pw_gid) != 0)
                throw std::runtime_error("chown failed");
            asUser_ = "runuser -u postgres -- ";
        }
        if (!Run(bin_ + "/initdb -D " + dir_ + "/data -A trust -U postgres --no-sync -E UTF8 >" +
                 dir_ + "/initdb.log 2>&1"))
            throw std::runtime_error("initdb failed, see " + dir_ + "/initdb.log");
        if (!start()) throw std::runtime_error("the server did not start, see " + dir_ + "/log");
    }
    ~PgServer() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool start() {
        running_ = Run(bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                       "/log -w -o \"-c listen_addresses='' -k " + dir_ +
                       (durable_ ? "" : " -c fsync=off") +
                       " -c max_connections=40\" start >/dev/null 2>&1");
        return running_;
    }
    void stop() {
        if (!running_) return;
        Run(bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop >/dev/null 2>&1");
        running_ = false;
    }

    std::string uri(const std::string& database) const {
        return "postgresql://postgres@/" + database + "?host=" + dir_;
    }
    // A new, empty database; its URI.
    std::string freshDatabase() {
        std::string name = "t";
        name += std::to_string(++databases_);
        PGconn* conn = PQconnectdb(uri("postgres").c_str());
        PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        PQfinish(conn);
        if (!ok) throw std::runtime_error("CREATE DATABASE failed");
        return uri(name);
    }

    // One server for the whole test program.
    static PgServer& Shared() {
        static PgServer server;
        return server;
    }

private:
    bool Run(const std::string& command) const {
        return std::system((asUser_ + command).c_str()) == 0;
    }
    // The newest installed server's programs.
    static std::string BinDir() {
        glob_t found{};
        std::vector<std::string> dirs;
        if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i)
                dirs.push_back(std::filesystem::path(found.gl_pathv[i]).parent_path());
        globfree(&found);
        if (dirs.empty()) throw std::runtime_error("no PostgreSQL server installed (initdb)");
        std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return dirs.back();
    }

    const bool durable_;
    std::string dir_;
    std::string bin_;
    std::string asUser_;
    bool running_ = false;
    std::atomic<int> databases_{0};
};

}  // namespace vesk::production::testing
