#pragma once
// The private PostgreSQL server of the tests and the benchmarks, the one
// place that starts one (programs in other languages run pg_server, which
// serves this one): initdb in a temporary folder, run as the `postgres` user
// when the tests run as root (the server refuses root), listening on a Unix
// socket in that folder, trust authentication, stopped and removed at the
// end. Each test takes a database of its own. Reached over TCP as well, it
// listens on localhost at a free port; with TLS, with a certificate for
// "localhost" from a CA made for it with openssl in the same folder.

#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::production::testing {

class PgServer {
public:
    // How clients reach it besides its Unix socket.
    enum class Reach { SocketOnly, Tcp, Tls };

    // `durable` keeps fsync on, as a real server runs (benchmarks); tests
    // leave it off for speed.
    explicit PgServer(bool durable = false, Reach reach = Reach::SocketOnly)
        : durable_(durable), reach_(reach) {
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
        if (reach_ != Reach::SocketOnly) port_ = FreePort();
        if (reach_ == Reach::Tls) makeCertificates();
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
                       (durable_ ? "" : " -c fsync=off") + tcpOptions() +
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
    // The URI over TCP without TLS.
    std::string tcpUri(const std::string& database) const {
        return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }
    // The URI over TCP and TLS, checking the server's certificate against
    // `ca` (the server's own CA unless given).
    std::string tlsUri(const std::string& database, const std::string& ca = {}) const {
        return "postgresql://postgres@localhost:" + std::to_string(port_) + "/" + database +
               "?sslmode=verify-full&sslrootcert=" + (ca.empty() ? dir_ + "/ca.crt" : ca);
    }
    const std::string& dir() const { return dir_; }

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
    std::string tcpOptions() const {
        if (reach_ == Reach::SocketOnly) return {};
        const std::string tcp = " -c listen_addresses=localhost -p " + std::to_string(port_);
        if (reach_ == Reach::Tcp) return tcp;
        return tcp + " -c ssl=on -c ssl_cert_file=" + dir_ + "/server.crt -c ssl_key_file=" + dir_ +
               "/server.key";
    }
    void makeCertificates() {
        const std::string d = dir_ + "/";
        const std::string quiet = " >>" + d + "openssl.log 2>&1";
        std::ofstream(d + "san.ext") << "subjectAltName=DNS:localhost\n";
        const bool made =
            std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vesk-test-ca "
                         "-keyout " +
                         d + "ca.key -out " + d + "ca.crt" + quiet)
                            .c_str()) == 0 &&
            std::system(("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d +
                         "server.key -out " + d + "server.csr" + quiet)
                            .c_str()) == 0 &&
            std::system(("openssl x509 -req -days 2 -in " + d + "server.csr -CA " + d +
                         "ca.crt -CAkey " + d + "ca.key -CAcreateserial -extfile " + d +
                         "san.ext -out " + d + "server.crt" + quiet)
                            .c_str()) == 0;
        if (!made) throw std::runtime_error("openssl failed, see " + d + "openssl.log");
        // The server reads its key only when no one else may.
        chmod((d + "server.key").c_str(), 0600);
        if (geteuid() == 0)
            if (const passwd* pg = getpwnam("postgres"))
                for (const char* f : {"server.key", "server.crt"})
                    if (chown((d + f).c_str(), pg->pw_uid, pg->pw_gid) != 0)
                        throw std::runtime_error("chown failed");
    }
    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0;
        close(s);
        if (!ok) throw std::runtime_error("no free port");
        return ntohs(a.sin_port);
    }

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
    const Reach reach_;
    int port_ = 0;
    std::string dir_;
    std::string bin_;
    std::string asUser_;
    bool running_ = false;
    std::atomic<int> databases_{0};
};

// A server that takes connections and never answers, as a hung one does: a
// socket on localhost that listens and never accepts.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // `connect_timeout=600`: only a stop can end a wait for it in a test's time.
    std::string uri() const {
        return "postgresql://vesk@127.0.0.1:" + std::to_string(port_) +
               "/production?connect_timeout=600&sslmode=disable";
    }
    // Whether a client has connected (and waits for an answer), within 30 s.
    bool called() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 30000) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vesk::production::testing
