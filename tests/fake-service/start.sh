# Sourced by scripts/test-env (bash): starts the fake web service in the background, appends its
# pid to the array `pids`, waits until it answers, and exports
#   TEV_FAKE_SERVICE_URL  its base URL, ending in "/v1" (the control path is beside it: strip "/v1")
#   TEV_FAKE_SERVICE_CA   the certificate of the throw-away CA that signed its certificate
# Uses $TEV_TEST_ENV_DIR (or a new temporary folder) for its certificate and log.
_tev_fs_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_tev_fs_dir="${TEV_TEST_ENV_DIR:-$(mktemp -d /tmp/tev-fake-service.XXXXXX)}/fake-service"
mkdir -p "$_tev_fs_dir"
if [ ! -d "$_tev_fs_here/node_modules" ]; then
  (cd "$_tev_fs_here" && npm ci --no-audit --no-fund >/dev/null)
fi
"$_tev_fs_here/certs.sh" "$_tev_fs_dir"
node "$_tev_fs_here/server.js" --cert "$_tev_fs_dir/server.pem" --key "$_tev_fs_dir/server.key" \
  >"$_tev_fs_dir/out.log" 2>"$_tev_fs_dir/err.log" &
pids+=($!)
_tev_fs_port=""
for _tev_fs_i in $(seq 1 1200); do
  _tev_fs_port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$_tev_fs_dir/out.log" 2>/dev/null | head -n1)
  [ -n "$_tev_fs_port" ] && break
  sleep 0.05
done
if [ -z "$_tev_fs_port" ]; then
  echo "fake service did not start:" >&2
  cat "$_tev_fs_dir/err.log" >&2
  return 1
fi
export TEV_FAKE_SERVICE_URL="https://127.0.0.1:$_tev_fs_port/v1"
export TEV_FAKE_SERVICE_CA="$_tev_fs_dir/ca.pem"
unset _tev_fs_here _tev_fs_dir _tev_fs_port _tev_fs_i
