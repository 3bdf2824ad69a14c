#!/usr/bin/env bash
# Starts the local mail server (implicit TLS and a login) and the local web
# server the connectivity probe asks, for trying the program without a real
# mailbox. Both run until Ctrl-C, on fixed ports, so a server can be stopped
# and started again where the program expects it. Prints what to start the
# program with.
#   --no-probe  start only the mail server
#   --no-mail   start only the probe's web server
#   (two terminals, one of each, let the mail server be stopped alone)
#   SMTP_PORT (default 2465), HTTP_PORT (default 8089)
#   TRIAL_DIR (default build/trial): certificates and the mails received
#   TRIAL_USER, TRIAL_PASSWORD: the login the mail server accepts
set -euo pipefail
cd "$(dirname "$0")/.."
mail=1 probe=1
for arg in "$@"; do
  case "$arg" in
    --no-probe) probe=0 ;;
    --no-mail) mail=0 ;;
    *) echo "usage: $0 [--no-probe | --no-mail]" >&2; exit 2 ;;
  esac
done
((mail || probe)) || { echo "$0: --no-probe and --no-mail leave nothing to start" >&2; exit 2; }
smtp_port="${SMTP_PORT:-2465}"
http_port="${HTTP_PORT:-8089}"
dir="$(realpath -m "${TRIAL_DIR:-build/trial}")"
user="${TRIAL_USER:-trial@example.com}"
password="${TRIAL_PASSWORD:-trial password}"
python=/usr/bin/python3  # Debian's: it carries aiosmtpd
mkdir -p "$dir"
# The test certificates last two days; older ones are made anew.
if [ -f "$dir/tls/server.pem" ] && ! openssl x509 -checkend 3600 -noout -in "$dir/tls/server.pem" >/dev/null; then
  rm -rf "$dir/tls"
fi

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

if ((mail)); then
  start "$dir/smtp.log" "$python" scripts/smtp_server.py --port "$smtp_port" --out "$dir/mail" \
    --tls-dir "$dir/tls" --user "$user" --password "$password"
  cat <<TEXT
Mail server:  localhost:$smtp_port (implicit TLS), login "$user" with the password "$password"
Mails land in $dir/mail/NNNN/: message.eml (as received), subject, body,
              headers, from, to, mail_from, rcpt_tos, and the attachment as
              0.data (its bytes), 0.name (its file name), 0.type
Test CA:      $dir/tls/ca.pem
TEXT
fi
if ((probe)); then
  start "$dir/http.log" "$python" scripts/http_server.py --port "$http_port"
  echo "Probe server: http://127.0.0.1:$http_port/status/200 answers 200"
fi

cat <<TEXT

Start the program in another terminal with (the XDG_ folders keep the
trial's settings and backups in $dir, apart from your own):

  XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data \\
  PELMORA_SMTP_SERVER=localhost:$smtp_port \\
  PELMORA_PROBE_URL=http://127.0.0.1:$http_port/status/200 \\
  PELMORA_CA_FILE=$dir/tls/ca.pem \\
  build/pelmora

and enter on the Basic page the user name "$user", the password
"$password", and any sender and recipient addresses. Ctrl-C stops what this
script started.
TEXT
wait -n "${pids[@]}" || true
echo "a server ended; stopping" >&2
