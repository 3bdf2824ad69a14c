#!/usr/bin/python3
"""SMTP test server: implicit TLS, AUTH LOGIN/PLAIN, one .eml per mail.

Run with Debian's /usr/bin/python3 (it carries aiosmtpd). Prints "PORT <n>"
once it listens on a loopback port (--port, default a free one), then serves
until SIGTERM or Ctrl-C, or for --lifetime seconds when given.

Every accepted mail is written to --out as a folder (see Store). --tls-dir holds ca.pem (the test authority that signed the
server certificate); the files are made with openssl when missing.

--mode picks a misbehaviour to simulate:
  normal        accept every mail
  rcpt550       refuse every recipient with 550
  close-data    answer DATA with 354, then close the connection mid-message
  data451       answer the final dot with 451
  data554       answer the final dot with 554
  silent        complete the TLS handshake, then never say anything
  drop-after-dot  store the mail, then drop the connection without a reply
  silent-after-dot  take the whole message, then never answer again (not
                the final dot, not QUIT); nothing is stored
  no-auth       offer no AUTH and take mail without a login
  echo-password refuse every login with a reply that repeats the password
                it was sent

--plain serves without TLS (no STARTTLS either) and offers AUTH in clear,
as a misconfigured server would. --log FILE appends every byte the server
receives (after TLS), to show what a client sent.

--size-limit N refuses (552) a message of more than N bytes, as the mail
service does over its limit of 35882577 bytes (the default); SIZE in EHLO
says so.

--hold-file FILE makes a slow server: once a message has arrived whole, it
writes FILE.holding and answers the final dot only when FILE exists.
"""
import argparse
import asyncio
import email
import email.policy
import os
import signal
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

MODES = ("normal", "rcpt550", "close-data", "data451", "data554", "silent", "drop-after-dot",
         "silent-after-dot", "no-auth", "echo-password")


def make_certificates(folder, host):
    """A test authority and a server certificate for host (plus 127.0.0.1)."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    if os.path.exists(ca_pem) and os.path.exists(pem):
        return pem, key
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
        "-days", "2", "-subj", "/CN=Pelmora Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + host)
    names = "DNS:%s" % host + (",IP:127.0.0.1" if host == "localhost" else "")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % names)
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


class Store:
    """Each mail becomes a folder NNNN holding the message as received and,
    decoded by Python's own mail parser, the parts tests check: mail_from,
    rcpt_tos (one per line), subject, from, to, body, headers (one name per
    line), and attachment i as i.name, i.type and i.data. The folder is
    renamed into place once complete."""

    def __init__(self, folder, raw=False):
        self.folder = folder
        self.raw = raw
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    def save(self, envelope):
        while os.path.exists(os.path.join(self.folder, "%04d" % self.count)):
            self.count += 1
        final = os.path.join(self.folder, "%04d" % self.count)
        work = final + ".part"
        os.makedirs(work)
        files = {
            "message.eml": envelope.content,
            "mail_from": envelope.mail_from,
            "rcpt_tos": "\n".join(envelope.rcpt_tos),
        }
        try:
            if not self.raw:
                self.decode(envelope.content, files)
        except Exception as e:  # keep the raw mail; tests see the reason
            files["parse_error"] = repr(e)
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode("utf-8", "surrogateescape"))
        os.rename(work, final)

    @staticmethod
    def decode(content, files):
        message = email.message_from_bytes(content, policy=email.policy.default)
        body = message.get_body(("plain",))
        files.update({
            "subject": str(message.get("Subject", "")),
            "from": str(message.get("From", "")),
            "to": str(message.get("To", "")),
            "headers": "\n".join(message.keys()),
            "body": body.get_content() if body is not None else "",
        })
        for i, part in enumerate(message.iter_attachments()):
            files["%d.name" % i] = part.get_filename() or ""
            files["%d.type" % i] = part.get_content_type()
            files["%d.data" % i] = part.get_payload(decode=True)


class Handler:
    def __init__(self, mode, store, hold_file=None):
        self.mode, self.store, self.hold_file = mode, store, hold_file

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "rcpt550":
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.mode == "data451":
            return "451 4.3.0 Try again later"
        if self.mode == "data554":
            return "554 5.6.0 Message refused"
        if self.mode == "silent-after-dot":
            await asyncio.Event().wait()  # bounded by --lifetime
        if self.hold_file:
            open(self.hold_file + ".holding", "w").close()
            while not os.path.exists(self.hold_file):
                await asyncio.sleep(0.05)  # bounded by --lifetime
        self.store.save(envelope)
        if self.mode == "drop-after-dot":
            server.transport.abort()
        return "250 OK stored"


class TestSMTP(SMTP):
    mode = "normal"
    log = None

    def data_received(self, data):
        if self.log:
            with open(self.log, "ab") as f:
                f.write(data)
        super().data_received(data)

    async def smtp_DATA(self, arg):
        if self.mode != "close-data" or not self.envelope.rcpt_tos:
            return await super().smtp_DATA(arg)
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        await self._reader.read(4096)
        self.transport.abort()


class Silent(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport


def authenticator_for(user, password, mode):
    def authenticate(server, session, envelope, mechanism, auth_data):
        # Only ever over TLS: the implicit-TLS session is not flagged as such.
        if server.transport is None or server.transport.get_extra_info("ssl_object") is None:
            return AuthResult(success=False, handled=False)
        if mode == "echo-password" and isinstance(auth_data, LoginPassword):
            said = auth_data.password.decode("utf-8", "replace")
            return AuthResult(success=False, handled=False,
                              message="535 5.7.8 Password %s is not right for %s" % (said, user))
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False)
    return authenticate


async def serve(args):
    pem, key = make_certificates(args.tls_dir, args.cert_host)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(pem, key)
    store = Store(args.out, args.raw)
    loop = asyncio.get_running_loop()

    def factory():
        if args.mode == "silent":
            return Silent()
        # Without TLS marked on the session, requiring it hides AUTH.
        no_auth = args.mode == "no-auth"
        smtp = TestSMTP(Handler(args.mode, store, args.hold_file), hostname="localhost", auth_required=not no_auth,
                        auth_require_tls=no_auth, data_size_limit=args.size_limit,
                        authenticator=authenticator_for(args.user, args.password, args.mode))
        smtp.mode = args.mode
        smtp.log = args.log
        return smtp

    server = await loop.create_server(factory, "127.0.0.1", args.port, ssl=None if args.plain else context)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    if args.lifetime is not None:
        loop.call_later(args.lifetime, stop.set)
    await stop.wait()
    server.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--tls-dir", required=True)
    p.add_argument("--cert-host", default="localhost")
    p.add_argument("--user", default="user@example.com")
    p.add_argument("--password", default="app-password")
    p.add_argument("--mode", choices=MODES, default="normal")
    p.add_argument("--port", type=int, default=0, help="0: a free port")
    p.add_argument("--lifetime", type=float, default=None, help="seconds; default: until stopped")
    p.add_argument("--raw", action="store_true", help="keep only the message as received (fast)")
    p.add_argument("--size-limit", type=int, default=35882577, help="largest message in bytes")
    p.add_argument("--hold-file", help="answer the final dot only once this file exists")
    p.add_argument("--plain", action="store_true", help="no TLS at all; AUTH offered in clear")
    p.add_argument("--log", help="append every byte received to this file")
    args = p.parse_args()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
