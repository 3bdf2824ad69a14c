#include "tarlo/net/Net.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarlo::net::Net {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int maxRequests = 5;

struct Head {
    std::string statusLine;
    int status = 0;
    std::string location;
    bool complete = false;
};

std::string trim(std::string s) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

// "HTTP/1.1 200 OK": the number after the protocol version, 0 when there is none.
int statusOf(const std::string& line) {
    auto space = line.find(' ');
    if (line.rfind("HTTP/", 0) != 0 || space == std::string::npos) return 0;
    std::size_t i = space;
    while (i < line.size() && line[i] == ' ') ++i;
    int code = 0, digits = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && digits < 3; ++i, ++digits)
        code = code * 10 + (line[i] - '0');
    return digits == 3 ? code : 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& head = *static_cast<Head*>(user);
    const std::size_t length = size * count;
    std::string line = trim(std::string(data, length));
    if (head.statusLine.empty()) {
        if (!line.empty()) {
            head.statusLine = line;
            head.status = statusOf(line);
        }
        return length;
    }
    if (line.empty()) {
        if (head.status >= 100 && head.status < 200) {  // an interim answer: the real one follows
            head.statusLine.clear();
            head.status = 0;
            head.location.clear();
            return length;
        }
        head.complete = true;
        return 0;  // the head is all we want: stop before the body
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "location") head.location = trim(line.substr(colon + 1));
    }
    return length;
}

std::size_t onBody(char*, std::size_t, std::size_t, void*) { return 0; }

// Runs the transfer until it ends or no byte has come for `timeout`. The
// multi interface reports each wake-up caused by the socket, so the limit
// counts from the last byte received (a slow head is not cut off at a line
// that takes long) and is checked when it runs out, not at the next tick.
void perform(CURL* easy, Clock::duration timeout) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;  // the wait ran out
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        int active = 0;
        if (curl_multi_wait(multi.get(), nullptr, 0, static_cast<int>(std::min<std::int64_t>(ms, 1000)), &active) !=
            CURLM_OK)
            break;
        if (active > 0) deadline = Clock::now() + timeout;
    }
    curl_multi_remove_handle(multi.get(), easy);
}

// One GET with "Connection: close"; the connection goes with the handle.
Head fetchHead(const std::string& url, std::uint32_t timeoutSeconds) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Head head;
    if (!curl) return head;
    const long timeoutMs = std::max(1L, static_cast<long>(timeoutSeconds) * 1000L);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Connection: close"), curl_slist_free_all);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    perform(h, std::chrono::milliseconds(timeoutMs));  // ends with a write error once the head is in
    return head;
}

// The address of a Location header when it is absolute, with a host, over
// http or https; nothing otherwise.
std::optional<std::string> absoluteAddress(const std::string& location) {
    if (location.empty()) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    std::optional<std::string> result;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && *host &&
        (std::string(scheme) == "http" || std::string(scheme) == "https") &&
        curl_url_get(u.get(), CURLUPART_URL, &full, 0) == CURLUE_OK)
        result = full;
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
    return result;
}

}  // namespace

bool isOnline(std::uint32_t timeoutSeconds) {
    try {
        const char* configured = std::getenv("PELMORA_PROBE_URL");
        std::string url = configured && *configured ? configured : probeAddress;
        for (int request = 0; request < maxRequests; ++request) {
            Head head = fetchHead(url, timeoutSeconds);
            if (!head.complete) return false;
            if (head.status == 200) return true;
            if (head.status != 301 && head.status != 302 && head.status != 303 && head.status != 307) return false;
            auto next = absoluteAddress(head.location);
            if (!next) return false;
            url = *next;
        }
        return false;  // a sixth request would be needed
    } catch (...) {
        return false;
    }
}

}  // namespace tarlo::net::Net
