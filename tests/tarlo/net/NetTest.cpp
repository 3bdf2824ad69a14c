#include "tarlo/net/Net.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "support/Subprocess.h"

using tarlo::net::Net::isOnline;

namespace {
using Clock = std::chrono::steady_clock;

// How much longer than its timeout a probe may take on a busy machine.
constexpr double slackSeconds = 10;
// A timeout no loopback answer comes near, for probes that must end early.
constexpr std::uint32_t longTimeout = 40;

class Probe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<testsupport::ServerProcess>(std::vector<std::string>{
            "/usr/bin/python3", testsupport::sourcePath("scripts/http_server.py"), "--lifetime", "300"});
    }
    static void TearDownTestSuite() { server.reset(); }
    void TearDown() override { unsetenv("PELMORA_PROBE_URL"); }

    // Probes the server's `path` with a timeout of `timeout` seconds; gives
    // the result and how long it took.
    static bool probe(const std::string& path, double* seconds = nullptr, std::uint32_t timeout = 1) {
        std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + path;
        setenv("PELMORA_PROBE_URL", url.c_str(), 1);
        auto start = Clock::now();
        bool result = isOnline(timeout);
        if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    }

    static std::unique_ptr<testsupport::ServerProcess> server;
};
std::unique_ptr<testsupport::ServerProcess> Probe::server;
}  // namespace

TEST_F(Probe, StatusDecides) {
    struct Case { const char* path; bool online; } cases[] = {
        {"/status/200", true},
        {"/status/204", false},
        {"/status/404", false},
        {"/status/500", false},
        {"/status/304", false},  // not followed
        {"/status/305", false},
        {"/status/306", false},
        {"/status/308", false},
        {"/status/201", false},
    };
    for (auto c : cases) EXPECT_EQ(probe(c.path), c.online) << c.path;
}

TEST_F(Probe, FollowsEachRedirectStatus) {
    for (int code : {301, 302, 303, 307}) {
        EXPECT_TRUE(probe("/redirect/" + std::to_string(code) + "/1")) << code;
    }
}

TEST_F(Probe, AtMostFiveRequests) {
    EXPECT_TRUE(probe("/redirect/302/4"));   // four redirections: five requests
    EXPECT_FALSE(probe("/redirect/302/5"));  // five redirections would need a sixth
    EXPECT_FALSE(probe("/loop"));
}

TEST_F(Probe, RedirectWithoutUsableLocationFails) {
    EXPECT_FALSE(probe("/relative"));
    EXPECT_FALSE(probe("/nolocation"));
    EXPECT_FALSE(probe("/toftp"));  // only http and https are followed
}

TEST_F(Probe, BrokenAnswersFailQuickly) {
    // Long before the timeout: nothing more is waited for.
    for (const char* path : {"/close", "/garbage"}) {
        double took = 0;
        EXPECT_FALSE(probe(path, &took, longTimeout)) << path;
        EXPECT_LT(took, longTimeout / 2.0) << path;
    }
}

TEST_F(Probe, SilenceFailsAfterTheTimeout) {
    double took = 0;
    EXPECT_FALSE(probe("/silence", &took));
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 1 + slackSeconds);  // the server stays silent for a minute
}

TEST_F(Probe, ReadsOnlyTheHead) {
    // The body never comes; the probe must not wait for it, which would end
    // in the timeout and a failure.
    double took = 0;
    EXPECT_TRUE(probe("/stallbody", &took, longTimeout));
    EXPECT_LT(took, longTimeout / 2.0);
}

TEST_F(Probe, SendsGetWithHostAndConnectionClose) {
    ASSERT_TRUE(probe("/status/200"));
    std::string log = server->waitForOutput("REQ GET /status/200 HTTP/1.1");
    auto at = log.rfind("REQ GET /status/200 HTTP/1.1");
    ASSERT_NE(at, std::string::npos) << log;
    std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("| Host: 127.0.0.1:" + std::to_string(server->port())), std::string::npos) << line;
    EXPECT_NE(line.find("| Connection: close"), std::string::npos) << line;
}

TEST_F(Probe, NothingListeningOrBadAddressIsFalse) {
    // A port that just closed: connection refused.
    int closedPort;
    {
        testsupport::ServerProcess other({"/usr/bin/python3", testsupport::sourcePath("scripts/http_server.py"),
                                          "--lifetime", "0"});
        closedPort = other.port();
    }
    setenv("PELMORA_PROBE_URL", ("http://127.0.0.1:" + std::to_string(closedPort) + "/").c_str(), 1);
    EXPECT_FALSE(isOnline(1));
    setenv("PELMORA_PROBE_URL", "file:///etc/hostname", 1);
    EXPECT_FALSE(isOnline(1));
    setenv("PELMORA_PROBE_URL", "not a url", 1);
    EXPECT_FALSE(isOnline(1));
}

TEST_F(Probe, EachWaitCountsFromTheLastByte) {
    // Every byte of the head comes well within the timeout of the one before,
    // though no line of it does: the server is online.
    double took = 0;
    EXPECT_TRUE(probe("/slowhead/300", &took));
    EXPECT_GE(took, 18 * 0.3);  // the whole head was waited for

    // Bytes stop coming: the probe gives up one timeout after the last one.
    EXPECT_FALSE(probe("/slowhead/300/6", &took));
    EXPECT_GE(took, 6 * 0.3 + 1.0);
    EXPECT_LT(took, 6 * 0.3 + 5.0);
}

TEST_F(Probe, AWaitEndsSoonAfterItsLimit) {
    // The best of a few tries, so that a busy machine's late wake-up is not
    // taken for the probe's own overshoot.
    // The limit falls between whole seconds of the wait: the status line comes
    // after half a second, then nothing.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        double took = 0;
        EXPECT_FALSE(probe("/late/500", &took));
        EXPECT_GE(took, 1.5);
        if (took < best) best = took;
    }
    EXPECT_LT(best, 1.5 + 0.2);
}
