#pragma once
// tarlo/net: the network side of the library: the connectivity probe here,
// mail submission in smtp/.
#include <cstdint>

namespace tarlo::net::Net {

// The probe's site: its root page answers 200 over plain HTTP. The
// environment variable PELMORA_PROBE_URL replaces it (tests and trials).
inline constexpr const char* probeAddress = "http://example.com/";

// True when a GET of the probe's page ends, after at most four redirections
// (301, 302, 303, 307 to an absolute address), with status 200. Each wait for
// data is bounded by `timeoutSeconds`; only the response head is read. Any
// failure is false; nothing is raised.
bool isOnline(std::uint32_t timeoutSeconds);

}  // namespace tarlo::net::Net
