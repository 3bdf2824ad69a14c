#pragma once
// The desktop session's side of the program: one running copy per settings
// folder. The first copy holds an advisory lock on a file in that folder (the
// kernel drops it when the process ends, however it ends) and listens on a
// local socket in that folder (or, when the folder is open to other users,
// in the session's private runtime folder), where no other user can create
// or take the name; a later copy finds the lock taken and hands its command
// line to the first over that socket. Copies with settings folders of their
// own never meet.
#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform::session {

class SingleInstance {
public:
    enum class Role {
        First,        // this copy runs; hand-overs arrive on listenFd()
        HandedOver,   // another copy runs and took the command line
        Unreachable,  // another copy holds the lock but did not answer
    };

    // Claims the folder (made when missing, owner-only) or hands `words` to
    // the copy that holds it, waiting at most `patience` for its answer. A
    // folder that cannot be locked at all (no such file system support)
    // counts as claimed: nothing better can be done than to run.
    SingleInstance(const std::string& folder, const std::vector<std::string>& words,
                   std::chrono::milliseconds patience = std::chrono::seconds(15));
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // The listening socket of the first copy (readable when a later copy
    // calls), or -1.
    int listenFd() const { return listenFd_; }
    // Takes one waiting hand-over: the later copy's command line, once it is
    // acknowledged. Nothing when none was waiting or it came from another user.
    std::optional<std::vector<std::string>> receive();

    static constexpr const char* lockFileName = "Pelmora.lock";
    static constexpr const char* socketFileName = "Pelmora.socket";

private:
    bool findPlace(const std::string& folder, sockaddr_un& address, socklen_t& length);
    void listenAt(const sockaddr_un& address, socklen_t length);

    Role role_ = Role::First;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int placeFd_ = -1;  // the folder of the socket
    std::string socketName_;
    bool bound_ = false;
};

}  // namespace platform::session
