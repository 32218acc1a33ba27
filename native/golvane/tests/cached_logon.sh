#!/usr/bin/env bash
# Runs a Wine test program with the peer host's NTLM user logged on through a private winbindd: Wine's NTLM
# provider asks Samba's ntlm_auth for the current user's cached credentials, and ntlm_auth reaches winbindd
# only through the machine-wide folders (/etc/samba, /run/samba). A mount namespace lays fresh ones over them
# for this process tree alone; winbindd keeps its accounts (tdbsam) and state in a temporary folder, holds the
# user's password in its credential cache, and ends with the run. Needs root (the namespace); exits 77
# (skipped) without it.
#
#   cached_logon.sh PEER_HOST RUNNER PROGRAM [ARGS...]    (RUNNER: scripts/win-gtest or scripts/wine-run)
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  [ $# -ge 3 ] || { echo "usage: cached_logon.sh PEER_HOST WINE_RUN PROGRAM [ARGS...]" >&2; exit 2; }
  if [ "$(id -u)" -ne 0 ]; then
    echo "cached_logon: skipped: the mount namespace of the private winbindd needs root"
    exit 77
  fi
  for tool in unshare winbindd wbinfo smbpasswd ntlm_auth; do
    command -v "$tool" >/dev/null || { echo "cached_logon: $tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
  peer_host=$1
  shift
  exec "$peer_host" --verbose-core --management-server -- \
    unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift

: "${ZARN_TEST_USER:?run through the peer host}" "${ZARN_TEST_PASSWORD:?run through the peer host}"
# Wine names no domain, so ntlm_auth takes winbindd's workgroup, and winbindd keeps logons only for domains it
# knows: the workgroup is also the local accounts' domain (the NetBIOS name), and the agent core's user file
# names the same one.
domain=WORKGROUP
dir=$(mktemp -d /tmp/cached_logon.XXXXXX)
winbindd_pid=
cleanup() {
  local status=$?
  if [ -n "$winbindd_pid" ]; then
    kill "$winbindd_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$winbindd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$winbindd_pid" 2>/dev/null || true
  fi
  # winbindd starts samba-dcerpcd and its rpcd_* workers on demand, and they outlive it: those of this mount
  # namespace (the private smb.conf) end with it.
  local ns pid
  ns=$(readlink /proc/self/ns/mnt)
  for pid in $(pgrep -x samba-dcerpcd || true) $(pgrep '^rpcd_' || true); do
    if [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" = "$ns" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  if [ "$status" -ne 0 ] && [ -s "$dir/log/winbindd" ]; then
    echo "cached_logon: winbindd's log:" >&2
    cat "$dir/log/winbindd" >&2
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p /etc/samba /run/samba "$dir"/{private,lock,state,cache,pid,ncalrpc,log}
mount -t tmpfs -o mode=0755 cached_logon /etc/samba
mount -t tmpfs -o mode=0755 cached_logon /run/samba
cat >/etc/samba/smb.conf <<CONF
[global]
workgroup = $domain
netbios name = $domain
server role = standalone server
passdb backend = tdbsam:$dir/private/passdb.tdb
private dir = $dir/private
lock directory = $dir/lock
state directory = $dir/state
cache directory = $dir/cache
pid directory = $dir/pid
ncalrpc dir = $dir/ncalrpc
binddns dir = $dir/bind
log file = $dir/log/log.%m
CONF

smbpasswd -a -s "$ZARN_TEST_USER" >"$dir/log/smbpasswd" 2>&1 <<<"$ZARN_TEST_PASSWORD"$'\n'"$ZARN_TEST_PASSWORD" || {
  cat "$dir/log/smbpasswd" >&2
  exit 1
}
winbindd --foreground --no-process-group --debug-stdout >"$dir/log/winbindd" 2>&1 </dev/null &
winbindd_pid=$!
for _ in $(seq 100); do
  timeout 2 wbinfo --ping >/dev/null 2>&1 && break
  sleep 0.1
done
if ! timeout 2 wbinfo --ping >/dev/null 2>&1; then
  echo "cached_logon: winbindd did not answer within 10 s" >&2
  exit 1
fi
timeout 20 wbinfo --ccache-save="$domain\\$ZARN_TEST_USER%$ZARN_TEST_PASSWORD" >/dev/null
ZARN_TEST_CACHED_LOGON="$domain\\$ZARN_TEST_USER" "$@"
