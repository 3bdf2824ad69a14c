#pragma once
// The program's entry: start-up reads the command line, builds the windows and
// the service objects (pelmora/window, pelmora/page), opens the main window and
// returns when it closes. The engine below (pelmora/config, pelmora/backup)
// knows nothing of the windows; it reaches them through Backup::services.
#include <string>
#include <vector>

namespace platform::session {
class SingleInstance;
}

namespace pelmora::Pelmora {

// The running copy of this settings folder, when this process is it: run()
// takes the command lines of later starts from it. Set by the program's
// entry before run().
extern platform::session::SingleInstance* thisCopy;

// The start-up sequence; returns when the main window has closed.
void run(const std::vector<std::string>& words);
// Runs run() with the whole command line; the exit code.
int main(const std::vector<std::string>& words);
// From now on the session's end signals (SIGTERM, SIGINT, SIGHUP) end the
// program as its own close would, within a few seconds, from run()'s loop.
void catchEndSignals();

// Non-empty and every character a Unicode decimal digit (any script);
// false for text that is not valid UTF-8.
bool isNumeric(const std::string& text);

}  // namespace pelmora::Pelmora
