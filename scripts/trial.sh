#!/usr/bin/env bash
# Starts the local mail server (implicit TLS and a login) and the local web
# server the connectivity probe asks, for trying the program without a real
# mailbox. Both run until Ctrl-C, on fixed ports, so the mail server can be
# stopped and started again where the program expects it. Prints what to
# start the program with.
#   SMTP_PORT (default 2465), HTTP_PORT (default 8089)
#   TRIAL_DIR (default build/trial): certificates and the mails received
#   TRIAL_USER, TRIAL_PASSWORD: the login the mail server accepts
set -euo pipefail
cd "$(dirname "$0")/.."
smtp_port="${SMTP_PORT:-2465}"
http_port="${HTTP_PORT:-8089}"
dir="$(realpath -m "${TRIAL_DIR:-build/trial}")"
user="${TRIAL_USER:-trial@example.com}"
password="${TRIAL_PASSWORD:-trial password}"
python=/usr/bin/python3  # Debian's: it carries aiosmtpd
mkdir -p "$dir"

pids=()
stop() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap stop EXIT
trap 'exit 130' INT TERM

# Starts a server and waits (bounded) for its "PORT" line.
start() {  # <log> <command...>
  local log="$1"; shift
  : >"$log"
  "$@" >"$log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 300); do
    grep -q '^PORT ' "$log" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "could not start: $* (a port taken? choose others with SMTP_PORT and HTTP_PORT)" >&2
  cat "$log" >&2
  exit 1
}

start "$dir/smtp.log" "$python" scripts/smtp_server.py --port "$smtp_port" --out "$dir/mail" \
  --tls-dir "$dir/tls" --user "$user" --password "$password"
start "$dir/http.log" "$python" scripts/http_server.py --port "$http_port"

cat <<TEXT
Mail server:  localhost:$smtp_port (implicit TLS), login "$user" with the password "$password"
Mails land in $dir/mail/NNNN/ (message.eml as received, attachments decoded)
Probe server: http://127.0.0.1:$http_port/status/200 answers 200
Test CA:      $dir/tls/ca.pem

Start the program in another terminal with:

  PELMORA_SMTP_SERVER=localhost:$smtp_port \\
  PELMORA_PROBE_URL=http://127.0.0.1:$http_port/status/200 \\
  PELMORA_CA_FILE=$dir/tls/ca.pem \\
  build/pelmora

and enter on the Basic page the user name "$user", the password above, and
any sender and recipient addresses. Ctrl-C stops both servers.
TEXT
wait -n "${pids[@]}" || true
echo "a server ended; stopping" >&2
