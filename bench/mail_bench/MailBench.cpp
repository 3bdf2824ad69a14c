// Mails a full-size archive volume (19 MiB) to the local SMTP server through
// the program's mail step, and the same message with the curl command-line
// tool, alternately, and prints the throughput of each.
//   mail_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>

#include <sys/resource.h>

#include "pelmora/backup/Sender.h"
#include "platform/cdo/SmtpTestServer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "tarlo/sys/win32/com/Init.h"

namespace Sender = pelmora::backup::Sender;
using testsupport::SmtpTestServer;

namespace {

// 19 × 2^20 bytes; the throughput lines divide it by 10^6, so their MB/s are decimal.
constexpr std::size_t archiveBytes = 19922944;

// User plus system time. With RUSAGE_CHILDREN it counts only children already waited for, so a
// child's time shows up in the difference once it has been reaped.
double cpuSeconds(int who) {
    rusage r{};
    getrusage(who, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Wall time of one send; adds the CPU time the sender spent (this process,
// or the child that ran) to `cpu`.
double seconds(const std::function<bool()>& step, int who, double& cpu) {
    double cpuBefore = cpuSeconds(who);
    auto start = std::chrono::steady_clock::now();
    // A failed send ends the whole bench with exit code 1, so no median includes a failed round.
    if (!step()) {
        std::fprintf(stderr, "mail_bench: a send failed\n");
        std::exit(1);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpuSeconds(who) - cpuBefore;
    return wall;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper of the two middle values: {1,2,3,4} gives 3. The
    // vector is taken by value, so the caller's round order stays.
    return v[v.size() / 2];
}

void clearMailbox(const SmtpTestServer& server) {
    // Removes the folder of every mail received so far, so messages do not pile up across rounds.
    for (const auto& m : server.mails()) std::filesystem::remove_all(m.folder);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number, zero or a negative count all give 1 round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testsupport::TempDir dir;
    std::string archive = dir / "Docs.rar";
    {
        // A fixed seed gives the same incompressible bytes on each run; 19922944 is a multiple of
        // 8, so the 8-byte steps fill every byte.
        std::string bytes(archiveBytes, '\0');
        std::mt19937_64 random(42);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t r = random();
            std::memcpy(&bytes[i], &r, 8);
        }
        testsupport::writeFile(archive, bytes);
    }
    tarlo::sys::win32::com::Init::comInitialize();
    SmtpTestServer server("normal", "", "localhost", {"--raw"});
    testsupport::UseServer use(server);
    Sender::mailFrom = "backup@example.com";
    Sender::mailTo = "me@example.org";
    Sender::userName = SmtpTestServer::user;
    Sender::password = SmtpTestServer::password;
    Sender::subject = "[backup] Docs";
    Sender::body = archive + "\r\n";
    Sender::attachment = archive;

    // The message as our step sends it, for curl to send unchanged.
    double warmCpu = 0;
    // Warm-up send whose time is thrown away; the message it leaves is what curl sends, so both
    // tools send the same bytes.
    seconds([] { return Sender::send(); }, RUSAGE_SELF, warmCpu);
    std::string message = dir / "message.eml";
    // Throws if the server received nothing.
    std::filesystem::copy_file(server.mails().at(0).folder + "/message.eml", message);
    auto wireBytes = std::filesystem::file_size(message);
    clearMailbox(server);

    // Implicit TLS on an smtps URL, trusting the server's CA file; --upload-file sends the message
    // file as it is.
    std::vector<std::string> curl{"curl", "-sS", "--ssl-reqd", "smtps://" + server.endpoint(),
                                  "--mail-from", Sender::mailFrom, "--mail-rcpt", Sender::mailTo,
                                  "--upload-file", message, "--cacert", server.caFile(),
                                  "--user", std::string(SmtpTestServer::user) + ":" + SmtpTestServer::password};
    std::vector<double> ours, theirs;
    double ourCpu = 0, theirCpu = 0;
    // Each round runs both senders back to back, so a change in machine load hits both alike.
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(seconds([] { return Sender::send(); }, RUSAGE_SELF, ourCpu));
        clearMailbox(server);
        theirs.push_back(seconds([&] {
            auto r = testsupport::run(curl);
            if (r.exitCode != 0) std::fprintf(stderr, "%s", r.output.c_str());
            return r.exitCode == 0;
        }, RUSAGE_CHILDREN, theirCpu));
        clearMailbox(server);
    }
    // Both tools are measured against the archive size, not the wire size: 19922944 bytes in 0.5 s
    // gives 39.8 MB/s.
    auto mbps = [](double s) { return archiveBytes / 1e6 / s; };
    std::printf("archive %zu bytes, message on the wire %ju bytes, %d rounds\n", archiveBytes,
                static_cast<std::uintmax_t>(wireBytes), rounds);
    std::printf("mail step  median %.3f s  %.1f MB/s (archive)  best %.1f MB/s\n", median(ours),
                mbps(median(ours)), mbps(*std::min_element(ours.begin(), ours.end())));
    std::printf("curl tool  median %.3f s  %.1f MB/s (archive)  best %.1f MB/s\n", median(theirs),
                mbps(median(theirs)), mbps(*std::min_element(theirs.begin(), theirs.end())));
    // Averaged over the timed rounds; the warm-up send is not counted.
    std::printf("sender CPU per mail: mail step %.3f s, curl tool %.3f s\n", ourCpu / rounds, theirCpu / rounds);
    // Curl's median over ours, so above 100% means the mail step is faster: curl 0.40 s against
    // ours 0.44 s gives 91%.
    std::printf("mail step / curl: %.0f%% (target >= 90%%)\n", 100.0 * median(theirs) / median(ours));
    return 0;
}
