#!/usr/bin/python3
"""Test HTTP server for the connectivity probe.

Listens on a loopback port (--port, default a free one), prints "PORT <n>",
and answers by path:
  /status/<code>          that status (200 carries a short body)
  /redirect/<code>/<n>    <code> to /redirect/<code>/<n-1>; n = 0 answers 200
  /relative               302 with a relative Location
  /nolocation             302 without Location
  /loop                   302 to itself
  /toftp                  302 to an ftp: address of this server
  /silence                reads the request, never answers
  /close                  closes before the status line
  /garbage                a status line that is not HTTP
  /stallbody              200 head, then the body never comes
  /slowhead/<ms>[/<n>]    a 200 head sent one byte every <ms> milliseconds;
                          with <n>, only its first <n> bytes, then silence
  /late/<ms>              after <ms> milliseconds a 200 status line, then silence
Each request is logged as "REQ <request line> | <headers joined by ' | '>".
Runs until SIGTERM or Ctrl-C, or for --lifetime seconds when given.
"""
import argparse
import signal
import socket
import sys
import threading
import time


def answer(conn, port, path):
    def send(status, headers=(), body=b""):
        head = "HTTP/1.1 %d X\r\n" % status
        for h in headers:
            head += h + "\r\n"
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
        conn.sendall(head.encode() + body)

    base = "http://127.0.0.1:%d" % port
    parts = path.strip("/").split("/")
    if parts[0] == "status":
        code = int(parts[1])
        send(code, body=b"ok" if code == 200 else b"")
    elif parts[0] == "redirect":
        code, left = int(parts[1]), int(parts[2])
        if left == 0:
            send(200, body=b"ok")
        else:
            send(code, ["Location: %s/redirect/%d/%d" % (base, code, left - 1)])
    elif parts[0] == "relative":
        send(302, ["Location: /status/200"])
    elif parts[0] == "nolocation":
        send(302)
    elif parts[0] == "toftp":
        send(302, ["Location: ftp://127.0.0.1:%d/" % port])
    elif parts[0] == "loop":
        send(302, ["Location: %s/loop" % base])
    elif parts[0] == "silence":
        time.sleep(60)
    elif parts[0] == "close":
        pass
    elif parts[0] == "garbage":
        conn.sendall(b"SOMETHING ELSE ENTIRELY\r\n\r\n")
    elif parts[0] == "slowhead":
        head = b"HTTP/1.1 200 X\r\n\r\n"
        if len(parts) > 2:
            head = head[:int(parts[2])]
        for i in range(len(head)):
            time.sleep(int(parts[1]) / 1000.0)
            conn.sendall(head[i:i + 1])
        time.sleep(60)
    elif parts[0] == "late":
        time.sleep(int(parts[1]) / 1000.0)
        conn.sendall(b"HTTP/1.1 200 X\r\n")
        time.sleep(60)
    elif parts[0] == "stallbody":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial")
        time.sleep(60)
    else:
        send(404)


def serve(conn, port):
    with conn:
        conn.settimeout(30)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
        except OSError:
            return
        lines = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        print("REQ " + " | ".join(lines), flush=True)
        try:
            answer(conn, port, lines[0].split(" ")[1])
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0, help="0: a free port")
    p.add_argument("--lifetime", type=float, default=None, help="seconds; default: until stopped")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(16)
    port = srv.getsockname()[1]
    print("PORT %d" % port, flush=True)
    srv.settimeout(0.5)
    end = None if args.lifetime is None else time.monotonic() + args.lifetime
    while end is None or time.monotonic() < end:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn, port), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
