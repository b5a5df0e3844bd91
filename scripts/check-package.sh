#!/usr/bin/env bash
# Checks a Debian package of Quorix as a machine installing it meets it:
#
#   scripts/check-package.sh PACKAGE.deb
#
#  1. its control data and files (dpkg-deb), and that apt can install it here
#     (simulated, so nothing is installed);
#  2. lintian: no error (warnings and notes are listed);
#  3. the AppStream metadata (appstreamcli validate) and the desktop entry
#     (desktop-file-validate);
#  4. the program unpacked into a root it cannot write to, started with an
#     empty home: its settings go to $XDG_CONFIG_HOME/Quorix, a call is found
#     in the shipped demo customers, named from the shipped area.dat and
#     written to the call log and journal in $XDG_DATA_HOME/Quorix, and
#     nothing under the root changes.
# Installs lintian and appstream when they are missing.
set -euo pipefail

[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: scripts/check-package.sh PACKAGE.deb" >&2; exit 2; }
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

missing=()
for p in lintian appstream desktop-file-utils sqlite3 netcat-openbsd python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

work="$(mktemp -d)"
quorix_pid=""
cleanup() {
  if [ -n "$quorix_pid" ]; then kill "$quorix_pid" 2>/dev/null || true; wait "$quorix_pid" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

echo "== 1. The package"
ls -l "$deb"
dpkg-deb --info "$deb"
echo "-- files"
dpkg-deb --contents "$deb"
echo "-- apt install (simulated)"
apt-get install -s -q "$deb" | grep -E '^(Inst|Conf|E:)' || true
apt-get install -s -q "$deb" >/dev/null 2>&1 || fail "apt cannot install the package"

echo "== 2. lintian"
if lintian --display-level '>=pedantic' --tag-display-limit 0 --fail-on error "$deb"; then
  echo "lintian: no errors"
else
  fail "lintian reports errors"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
echo "== 3. AppStream metadata and desktop entry"
for m in "$root"/usr/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --no-net --pedantic "$m" || fail "appstreamcli validate $m"
done
desktop-file-validate "$root/usr/share/applications/quorix.desktop" && echo "desktop-file-validate: ok" ||
  fail "desktop-file-validate"

echo "== 4. The unpacked program, started from a read-only root with an empty home"
home="$work/home"
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
config="$home/.config/Quorix"
data="$home/.local/share/Quorix"
# The YAC line monitored from the start, on a port the system gives out now.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$config"
printf '[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n[YAC]\r\nENABLED=1\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=%s\r\n[PORTS]\r\nCOM1=/dev/null/no-such-port\r\n' \
  "$port" >"$config/sysset.ini"
(cd "$root" && find . | sort) >"$work/before"
chmod -R a-w "$root"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/quorix" >"$work/quorix.out" 2>&1 &
quorix_pid=$!
sent=0
for _ in $(seq 200); do
  if printf '@CALL来电者~13901012345' | nc -q1 127.0.0.1 "$port" 2>/dev/null; then sent=1; break; fi
  sleep 0.1
done
[ "$sent" = 1 ] || fail "the program did not listen on port $port"
journal=""
for _ in $(seq 150); do
  journal="$(sqlite3 "$data/CallJournal.db" "SELECT found || '|' || district FROM calls" 2>/dev/null || true)"
  [ -n "$journal" ] && [ -s "$data/Phone.Log" ] && break
  sleep 0.1
done
kill "$quorix_pid" 2>/dev/null || true
wait "$quorix_pid" 2>/dev/null || true
quorix_pid=""
chmod -R u+w "$root"
echo "-- the user's files"
(cd "$home" && find .config .local -type f -printf '%M %6s %p\n' | sort -k3)
echo "-- Phone.Log"
iconv -f GBK -t UTF-8 "$data/Phone.Log" 2>/dev/null || fail "no call log in $data"
echo "-- journal (found|district): $journal"
case "$journal" in
  1\|?*) ;;
  *) fail "the call is not in the journal as found, with a district from area.dat" ;;
esac
grep -q '张伟' <(iconv -f GBK -t UTF-8 "$data/Phone.Log" 2>/dev/null) ||
  fail "the caller was not found in the shipped demo customers"
for f in "$config/Quoria.ini" "$config/SysData/Update.ini" "$data/Customers.db"; do
  [ -f "$f" ] || fail "not filled from the shipped defaults: $f"
done
(cd "$root" && find . | sort) >"$work/after"
diff "$work/before" "$work/after" && echo "nothing written under the package's root" ||
  fail "the program wrote under the package's root"
if [ "$failed" = 1 ]; then
  echo "-- program output"
  cat "$work/quorix.out"
  exit 1
fi
echo "== all checks passed"
