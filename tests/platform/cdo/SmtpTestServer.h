#pragma once
// The local SMTP server of scripts/smtp_server.py for tests: implicit TLS with
// its own test authority, a login, and each received mail decoded into a
// folder by Python's mail parser.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace testsupport {

// Sets an environment variable for one scope and restores it afterwards.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A loopback port nothing listens on: one the system just handed out and
// took back, so no fixed port is assumed to be closed.
inline int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(s);
    if (!ok) throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

struct ReceivedMail {
    std::string folder;
    std::string get(const std::string& name) const { return readFile(folder + "/" + name); }
    bool has(const std::string& name) const { return std::filesystem::exists(folder + "/" + name); }
};

class SmtpTestServer {
public:
    static constexpr const char* user = "backup.user@example.com";
    static constexpr const char* password = "app pass word 42";

    // tlsDir: where the test authority lives (made when missing); sharing one
    // between two servers lets them trust each other's certificate.
    // extra: further server arguments ("--raw" keeps only message.eml).
    explicit SmtpTestServer(const std::string& mode = "normal", std::string tlsDir = "",
                            const std::string& certHost = "localhost", std::vector<std::string> extra = {})
        : tlsDir_(tlsDir.empty() ? dir_ / "tls" : tlsDir),
          process_(arguments(mode, certHost, std::move(extra))) {}

    int port() const { return process_.port(); }
    std::string endpoint() const { return "localhost:" + std::to_string(port()); }
    std::string caFile() const { return tlsDir_ + "/ca.pem"; }
    std::string outDir() const { return dir_ / "out"; }

    // Completed mails in arrival order.
    std::vector<ReceivedMail> mails() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(outDir(), ec)) {
            auto n = e.path().filename().string();
            if (n.size() == 4 && n.find_first_not_of("0123456789") == std::string::npos) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        std::vector<ReceivedMail> out;
        for (const auto& n : names) out.push_back({outDir() + "/" + n});
        return out;
    }

private:
    std::vector<std::string> arguments(const std::string& mode, const std::string& certHost,
                                       std::vector<std::string> extra) const {
        std::vector<std::string> argv{"/usr/bin/python3", sourcePath("scripts/smtp_server.py"), "--out",
                                      dir_ / "out", "--tls-dir", tlsDir_, "--cert-host", certHost,
                                      "--user", user, "--password", password, "--mode", mode,
                                      "--lifetime", "600"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    TempDir dir_;
    std::string tlsDir_;
    ServerProcess process_;
};

// Points the mail layer at a test server and trusts its authority.
struct UseServer {
    explicit UseServer(const SmtpTestServer& s)
        : server("PELMORA_SMTP_SERVER", s.endpoint()), ca("PELMORA_CA_FILE", s.caFile()) {}
    EnvVar server, ca;
};

}  // namespace testsupport
