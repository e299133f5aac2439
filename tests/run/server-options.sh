#!/usr/bin/env bash
# `make run`'s script hands DEVSERVER_ARGS to the local server it starts: a
# stand-in application asks the real server which onboarding it serves.
set -euo pipefail
source_dir=$1
server=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Pictora" "$work/devserver"
ln -s "$server" "$work/devserver/devserver"

# A port nobody listens on.
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 30000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
done

cat > "$work/Pictora/Pictora" <<APP
#!/usr/bin/env bash
if [ "\${1:-}" = --server-port ]; then echo $port; exit 0; fi
exec 3<>/dev/tcp/127.0.0.1/$port
printf 'GET /remote-config/config.json HTTP/1.0\r\nHost: 127.0.0.1:$port\r\n\r\n' >&3
cat <&3 > "$work/config.txt"
APP
chmod +x "$work/Pictora/Pictora"

DEVSERVER_ARGS="--onboarding-type 9 --avatar-job-seconds 5" bash "$source_dir/scripts/run" "$work"
if ! grep -Eq '"onboarding_type": *"?9"?' "$work/config.txt"; then
  echo "the server did not get --onboarding-type 9:" >&2
  head -c 600 "$work/config.txt" >&2
  exit 1
fi

# The port is the settings file's: one in DEVSERVER_ARGS is refused, not doubled.
if DEVSERVER_ARGS="--port 1" bash "$source_dir/scripts/run" "$work" 2>"$work/refused.txt"; then
  echo "a --port in DEVSERVER_ARGS was taken" >&2
  exit 1
fi
grep -q "DEVSERVER_ARGS" "$work/refused.txt"
echo "ok"
