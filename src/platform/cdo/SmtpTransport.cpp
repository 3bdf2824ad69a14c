/*
 * Sends one OutgoingMail over SMTP with libcurl. submit checks the endpoint and options,
 * buildHeaders turns the addresses and texts into header lines and the envelope, and buildBody
 * assembles the MIME tree with base64 attachments streamed from their files. A single
 * curl_easy_perform then does the transfer while three callbacks share one Watch: watchReplies
 * records the server's replies, checkLogin stops a mail whose required login did not happen, and
 * watchProgress enforces the stall limit and the stop request. Afterwards kindOf sorts the outcome
 * into a Failure, and submit builds the error text with the password masked.
 */
#include "platform/cdo/SmtpTransport.h"

#include <curl/curl.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <random>

#include "platform/cdo/Base64File.h"
#include "platform/cdo/MailHeaders.h"

namespace platform::cdo {

// Shared by every send; submit reads the connect, stall and buffer values when it sets up each
// handle.
SmtpTransport::Limits SmtpTransport::limits;
// Read by the progress callback of every running transfer, so setting it ends sends in progress at
// their next progress call.
std::atomic<bool> SmtpTransport::stopRequested{false};

namespace {

using MailHeaders::Address;

// One deleter type for the three libcurl handle kinds; overloading picks the matching free
// function for each pointer type.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, CurlDeleter>;
using MimePtr = std::unique_ptr<curl_mime, CurlDeleter>;

// libcurl's global setup must run before any easy handle is made, and call_once keeps concurrent
// first calls from running it twice. The handle may be null, which callers check.
CURL* newHandle() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_easy_init();
}

// Reads the file as raw bytes; false when it cannot be opened or a read fails, so a partly read
// file is not taken as whole.
bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// curl_slist_append returns the list's head, which is the same node when the list already has one,
// so releasing before reset keeps the list from being freed under itself. Until the append
// succeeds, the old list stays owned here.
void append(ListPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

// Accepts either a bracketed literal such as "[::1]" holding only hex digits, colons and dots, or
// a name of letters, digits, dots, hyphens and underscores. Characters such as '/', '@' or a blank
// therefore never reach the URL built from the host.
bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// "host:port" of PELMORA_SMTP_SERVER, the host possibly "[v6]".
bool overrideEndpoint(std::string& host, long& port, std::string& error) {
    // When the variable is unset or empty, the configured host and port stay in place.
    const char* value = std::getenv("PELMORA_SMTP_SERVER");
    if (!value || !*value) return true;
    std::string text = value;
    // The last colon splits, so "[::1]:2525" gives host "[::1]" and port 2525. At most five digits
    // keep stol in range, and submit checks the 1 to 65535 range afterwards.
    auto colon = text.rfind(':');
    std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        error = "PELMORA_SMTP_SERVER is not host:port";
        return false;
    }
    host = text.substr(0, colon);
    port = std::stol(digits);
    return true;
}

// Lone CR or LF become CRLF, so the body's lines survive transfer intact.
std::string toCrlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR already followed by LF stays one CRLF: "a\rb\r\nc\n" becomes "a\r\nb\r\nc\r\n".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string messageId(const std::string& mailbox) {
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x", rd(), rd(), rd());
    return "<" + std::string(buf) + mailbox.substr(mailbox.rfind('@')) + ">";
}

// curl writes "; boundary=" and its 40-character boundary after a
// multipart's type, on the same line, which then passes 76 characters: the
// type ends in a fold, so the parameter starts a line of its own.
std::string foldedType(const std::string& multipart) { return multipart + "\r\n "; }

// Each text part is CRLF-normalised and sent quoted-printable, so long lines and non-ASCII UTF-8
// keep to SMTP's line rules. curl_mime_data copies the data, so the local string may go
// afterwards.
void addTextPart(curl_mime* mime, const std::string& text, const char* type) {
    curl_mimepart* part = curl_mime_addpart(mime);
    std::string data = toCrlf(text);
    curl_mime_data(part, data.data(), data.size());
    curl_mime_type(part, type);
    curl_mime_encoder(part, "quoted-printable");
}

// The SMTP envelope, kept apart from the headers: the MAIL FROM mailbox and each RCPT TO mailbox.
struct Envelope {
    std::string from;
    std::vector<std::string> recipients;
};

bool buildHeaders(const OutgoingMail& mail, ListPtr& headers, Envelope& env, std::string& error) {
    auto from = MailHeaders::parseAddresses(mail.from);
    auto sender = MailHeaders::parseAddresses(mail.sender);
    auto to = MailHeaders::parseAddresses(mail.to);
    auto cc = MailHeaders::parseAddresses(mail.cc);
    auto bcc = MailHeaders::parseAddresses(mail.bcc);
    // A list that fails to parse fails the whole mail before anything is sent; every list except
    // From may be empty.
    if (!from || !sender || !to || !cc || !bcc) {
        error = "an address is malformed";
        return false;
    }
    if (from->empty()) {
        error = "no sender address";
        return false;
    }
    // The envelope sender is the first Sender mailbox when one is given, otherwise the first From
    // mailbox.
    env.from = sender->empty() ? from->front().mailbox : sender->front().mailbox;
    // Bcc addresses enter only the envelope and no Bcc header is written, so the other recipients
    // never see them.
    for (const auto* list : {&*to, &*cc, &*bcc})
        for (const Address& a : *list) env.recipients.push_back(a.mailbox);
    if (env.recipients.empty()) {
        error = "no recipient address";
        return false;
    }
    append(headers, "Date: " + MailHeaders::dateNow());
    // Each value is folded counting its header's name on the first line.
    const auto addresses = [&](const std::string& name, const std::vector<Address>& list) {
        // An empty list writes no header. name.size() + 2 counts the name, colon and blank, for
        // example 6 for "From".
        if (!list.empty()) append(headers, name + ": " + MailHeaders::formatAddresses(list, name.size() + 2));
    };
    const auto text = [&](const std::string& name, const std::string& value) {
        append(headers, name + ": " + MailHeaders::encodeText(value, name.size() + 2));
    };
    addresses("From", *from);
    addresses("Sender", *sender);
    addresses("To", *to);
    addresses("Cc", *cc);
    // Subject is always written, even when empty; Keywords only when it is set.
    text("Subject", mail.subject);
    if (!mail.keywords.empty()) text("Keywords", mail.keywords);
    append(headers, "Message-ID: " + messageId(env.from));
    append(headers, "Content-Type: " + foldedType("multipart/mixed"));
    return true;
}

bool buildBody(CURL* curl, const OutgoingMail& mail, MimePtr& mime, std::string& error) {
    // mime owns the root of the tree, and the alternative subtree passes to its part through
    // curl_mime_subparts.
    mime.reset(curl_mime_init(curl));
    // Without HTML the top multipart holds the plain text directly. With HTML, one
    // multipart/alternative part holds the text and then the HTML.
    if (mail.htmlBody.empty()) {
        addTextPart(mime.get(), mail.textBody, "text/plain; charset=UTF-8");
    } else {
        curl_mime* alt = curl_mime_init(curl);
        addTextPart(alt, mail.textBody, "text/plain; charset=UTF-8");
        addTextPart(alt, mail.htmlBody, "text/html; charset=UTF-8");
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_subparts(part, alt);
        curl_mime_type(part, foldedType("multipart/alternative").c_str());
    }
    for (const auto& a : mail.attachments) {
        // Rechecked here because the type is written into a header line as it stands.
        if (!MailHeaders::isMediaType(a.mediaType)) {
            error = "bad media type for an attachment";
            return false;
        }
        auto source = std::make_unique<Base64File>();
        // An unreadable file fails the mail before any connection is made; the data itself is read
        // and encoded while curl sends.
        if (!source->open(a.path)) {
            error = "cannot read attachment " + a.path;
            return false;
        }
        curl_mimepart* part = curl_mime_addpart(mime.get());
        // curl is told the encoded length up front and reads through Base64File::read, rewinding
        // through seek when it needs to.
        auto size = static_cast<curl_off_t>(source->encodedSize());
        // From here the part owns the source and frees it.
        curl_mime_data_cb(part, size, &Base64File::read, &Base64File::seek, &Base64File::free, source.release());
        curl_mime_type(part, a.mediaType.c_str());
        ListPtr h;
        append(h, "Content-Transfer-Encoding: base64");
        const std::string disposition = "Content-Disposition: ";
        // The file name comes from the path, spelled as text, and its disposition is folded
        // counting the 21 characters of "Content-Disposition: ".
        append(h, disposition + MailHeaders::attachmentDisposition(MailHeaders::attachmentName(a.path), disposition.size()));
        // Passed with take-ownership set, so h gives up the list instead of freeing it.
        curl_mime_headers(part, h.release(), 1);
    }
    return true;
}

}  // namespace

// Builds the CA bundle that submit hands curl in memory. An empty bundle leaves curl's defaults in
// force, and false comes only when the added file cannot be read.
bool SmtpTransport::extraTrust(std::string& bundle, std::string& error) {
    bundle.clear();
    const char* extra = std::getenv("PELMORA_CA_FILE");
    if (!extra || !*extra) return true;
    std::string added;
    if (!readWhole(extra, added)) {
        error = std::string("cannot read PELMORA_CA_FILE ") + extra;
        return false;
    }
    // Setting a bundle in memory replaces curl's default file: keep the
    // system's authorities trusted beside the added one.
    CurlPtr probe(newHandle());
    char* systemFile = nullptr;
    // A fresh handle reports curl's built-in CA file. When there is none or it cannot be read, the
    // bundle holds only the added authorities.
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile)
        readWhole(systemFile, bundle);
    // The newline keeps the system file's last certificate and the first added one from running
    // together.
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    bundle += added;
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer learn and decide.
struct Watch {
    // Set only in authentication mode 1 with a non-empty user name.
    bool loginRequired = false;
    bool loggedIn = false;      // the server took the login (235)
    bool loginMissing = false;  // the mail was about to go without it
    bool stalled = false;
    bool stopped = false;
    std::string lastReply;  // the server's last refusal
    Clock::duration stallLimit{};
    Clock::time_point lastActivity = Clock::now();
    // Starting at -1 makes the first progress call always count as activity.
    curl_off_t sent = -1, received = -1;
};

// Sees the server's replies. Only what the server sent is looked at, never
// what we sent (the login).
int watchReplies(CURL*, curl_infotype type, char* data, std::size_t size, void* arg) {
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* watch = static_cast<Watch*>(arg);
    // Each server line counts as activity, so a slow server that still answers is not taken as
    // stalled.
    watch->lastActivity = Clock::now();
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // 235 answers a successful AUTH. Each 4xx or 5xx line replaces the one kept before, so the
    // last refusal ends up in the error text.
    if (line.rfind("235", 0) == 0) watch->loggedIn = true;
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) watch->lastReply = line;
    return 0;
}

// Called once the session is set up, before MAIL FROM: a login that was
// asked for and did not happen (no AUTH offered) stops the mail here.
int checkLogin(void* arg, char*, char*, int, int) {
    auto* watch = static_cast<Watch*>(arg);
    // Passes when no login was asked for or the server accepted it. Otherwise the transfer ends
    // with CURLE_ABORTED_BY_CALLBACK, and loginMissing tells why.
    if (!watch->loginRequired || watch->loggedIn) return CURL_PREREQFUNC_OK;
    watch->loginMissing = true;
    return CURL_PREREQFUNC_ABORT;
}

// Called about once a second, also while curl waits for a reply and for the
// answer to QUIT: bounds the whole silence by the stall limit, and lets a
// stop request end the send.
int watchProgress(void* arg, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* watch = static_cast<Watch*>(arg);
    // The stop request is checked first and recorded, so kindOf reports Stopped even if the stall
    // limit is also reached.
    if (SmtpTransport::stopRequested.load()) {
        watch->stopped = true;
        return 1;
    }
    const Clock::time_point now = Clock::now();
    // Any change in the byte counts is activity. With a 30 s stall limit, 30 s without a change or
    // a reply line ends the transfer.
    if (sent != watch->sent || received != watch->received) {
        watch->sent = sent;
        watch->received = received;
        watch->lastActivity = now;
    }
    if (now - watch->lastActivity < watch->stallLimit) return 0;
    watch->stalled = true;
    return 1;
}

// Why our own callbacks ended the transfer; Input when none of them did.
SmtpTransport::Failure stoppedBy(const Watch& watch) {
    // When several flags are set, a stop outranks a missing login, which outranks a stall.
    if (watch.stopped) return SmtpTransport::Failure::Stopped;
    if (watch.loginMissing) return SmtpTransport::Failure::Login;
    if (watch.stalled) return SmtpTransport::Failure::Timeout;
    return SmtpTransport::Failure::Input;
}

SmtpTransport::Failure kindOf(CURLcode rc, const Watch& watch) {
    // An abort by one of our callbacks is sorted by the flag it set; any other abort falls through
    // to the switch below.
    if (rc == CURLE_ABORTED_BY_CALLBACK && stoppedBy(watch) != SmtpTransport::Failure::Input) return stoppedBy(watch);
    switch (rc) {
    case CURLE_OK: return SmtpTransport::Failure::None;
    case CURLE_LOGIN_DENIED: return SmtpTransport::Failure::Login;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return SmtpTransport::Failure::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return SmtpTransport::Failure::Certificate;
    case CURLE_OPERATION_TIMEDOUT: return SmtpTransport::Failure::Timeout;
    // No callback of ours gave up: the attachment's reader did.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
        return SmtpTransport::Failure::Attachment;
    // Every other curl error, including the server refusing the sender, a recipient or the data,
    // counts as Transfer.
    default: return SmtpTransport::Failure::Transfer;
    }
}

}  // namespace

// Short texts for the log line; Transfer and any value not listed read as a refused message.
const char* SmtpTransport::describe(Failure why) {
    switch (why) {
    case Failure::None: return "sent";
    case Failure::Input: return "the message could not be made";
    case Failure::Attachment: return "attachment unreadable";
    case Failure::Connect: return "no connection";
    case Failure::Certificate: return "certificate refused";
    case Failure::Login: return "login refused";
    case Failure::Timeout: return "no answer from the server";
    case Failure::Stopped: return "stopped";
    default: return "message refused";
    }
}

bool SmtpTransport::submit(const OutgoingMail& mail, std::string& error, Failure* why) {
    // kind refers either to the caller's slot or to a local one, so every path can set it the same
    // way. It starts as Input, which is the answer for every return before the transfer.
    Failure ignored;
    Failure& kind = why ? *why : ignored;
    kind = Failure::Input;
    error.clear();
    std::string host = mail.server;
    long port = mail.port;
    // The host:port from the environment, when set, replaces the configured one before both are
    // checked.
    if (!overrideEndpoint(host, port, error)) return false;
    if (!isHostName(host) || port < 1 || port > 65535) {
        error = "bad SMTP server or port";
        return false;
    }
    // Mode 1 sends the user name and password; mode 0 sends none.
    if (mail.authenticate != 0 && mail.authenticate != 1) {
        error = "unsupported SMTP authentication mode";
        return false;
    }
    std::string trust;
    if (!extraTrust(trust, error)) return false;

    CurlPtr curl(newHandle());
    if (!curl) {
        error = "cannot start libcurl";
        return false;
    }
    CURL* c = curl.get();
    ListPtr headers, recipients;
    Envelope env;
    MimePtr mime;
    // Both builders fill in error themselves. headers, mime and recipients must outlive
    // curl_easy_perform, as curl keeps pointers to them.
    if (!buildHeaders(mail, headers, env, error) || !buildBody(c, mail, mime, error)) return false;
    std::string envFrom = "<" + env.from + ">";
    // Each envelope address goes in angle brackets, as MAIL FROM and RCPT TO expect.
    for (const auto& r : env.recipients) append(recipients, "<" + r + ">");

    // Without implicit TLS, STARTTLS is still required: the login and the
    // mail never cross the network in clear.
    std::string url = std::string(mail.useSsl ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only the two SMTP schemes are allowed, so the URL cannot switch to another protocol.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (mail.authenticate == 1) {
        curl_easy_setopt(c, CURLOPT_USERNAME, mail.userName.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, mail.password.c_str());
    }
    if (!trust.empty()) {
        // With NOCOPY curl reads trust in place, so the string must live until perform returns,
        // which it does as a local here.
        curl_blob blob{trust.data(), trust.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, envFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Closed at once by this handle, under its bounds: a connection left to
    // the cache would say QUIT at cleanup and wait for the answer unbounded
    // by them.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    // Less than 1 byte per second for stallSeconds counts as stalled; the response timeout bounds
    // each wait for a reply as well.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.stallSeconds);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, limits.uploadBufferBytes);
    // errbuf starts zeroed, so an empty first byte later shows that curl left no message.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    Watch watch;
    // Without a user name no login is expected, even in mode 1.
    watch.loginRequired = mail.authenticate == 1 && !mail.userName.empty();
    watch.stallLimit = std::chrono::seconds(limits.stallSeconds);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchReplies);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds the reply watch; it prints nothing
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, checkLogin);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &watch);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    // Progress callbacks are off by default; this turns watchProgress on.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(c);
    // kind is set before any return, so the caller sees it on every path after the transfer.
    kind = kindOf(rc, watch);
    if (rc == CURLE_OK) return true;
    // True only when one of our callbacks ended the transfer; an abort by the attachment reader is
    // left to curl's message.
    const bool ours = rc == CURLE_ABORTED_BY_CALLBACK && stoppedBy(watch) != Failure::Input;
    if (ours && watch.stopped)
        error = "the send was stopped";
    else if (ours && watch.loginMissing)
        error = "login not offered by the server";
    else if (ours && watch.stalled)
        error = "no answer from the server within " + std::to_string(limits.stallSeconds) + " s";
    else if (errbuf[0])
        error = std::string(curl_easy_strerror(rc)) + ": " + errbuf;
    else
        error = curl_easy_strerror(rc);
    // The server's last refusal is appended for every failure except connection and certificate
    // failures.
    if (!watch.lastReply.empty() && kind != Failure::Connect && kind != Failure::Certificate)
        error += "; the server said: " + watch.lastReply;
    // Every occurrence of the password in curl's message or the server's reply is replaced by
    // "***" before the text leaves here.
    if (!mail.password.empty())
        for (auto p = error.find(mail.password); p != std::string::npos; p = error.find(mail.password))
            error.replace(p, mail.password.size(), "***");
    return false;
}

}  // namespace platform::cdo
