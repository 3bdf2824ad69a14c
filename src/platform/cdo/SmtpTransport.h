#pragma once
// Submits one composed mail over SMTP with libcurl: implicit TLS (smtps://),
// login, MAIL FROM / RCPT TO, a MIME message built with curl's mime API.
// Certificate and host name are always verified. Two environment variables
// exist for tests and trials: PELMORA_SMTP_SERVER (host:port in place of the
// configured server) and PELMORA_CA_FILE (one more trusted authority, on top
// of the system's).
#include <atomic>
#include <string>
#include <vector>

namespace platform::cdo {

struct OutgoingMail {
    std::string server;
    long port = 25;
    bool useSsl = false;
    long authenticate = 0;  // 0 anonymous, 1 user name and password
    std::string userName;
    std::string password;

    std::string from, sender, to, cc, bcc;
    std::string subject, keywords, textBody, htmlBody;
    struct Attachment {
        std::string path;
        std::string mediaType;
    };
    std::vector<Attachment> attachments;
};

class SmtpTransport {
public:
    // Bounds on every wait, since the caller's thread blocks for the send.
    struct Limits {
        long connectSeconds = 30;
        // No byte moving and no reply for this long ends the send, whatever
        // it waits for (the reply to the final dot and to QUIT included).
        long stallSeconds = 120;
        long uploadBufferBytes = 512 * 1024;
    };
    static Limits limits;

    // Set from any thread, or a signal handler, to give up the send under
    // way (and any later one) within about a second; it then fails as
    // Stopped. A message whose final dot went out may still be kept by the
    // server.
    static std::atomic<bool> stopRequested;

    enum class Failure { None, Input, Attachment, Connect, Certificate, Login, Transfer, Timeout, Stopped };
    // What a failure kind means to a user, in a few words.
    static const char* describe(Failure why);

    // True when the server accepted the message. On failure `error` says why
    // (it never holds the password) and `why`, when given, what kind it was.
    static bool submit(const OutgoingMail& mail, std::string& error, Failure* why = nullptr);

    // The CA bundle to trust: the system's, plus PELMORA_CA_FILE when set.
    // Empty when no extra authority is configured (curl's defaults apply).
    static bool extraTrust(std::string& bundle, std::string& error);
};

}  // namespace platform::cdo
