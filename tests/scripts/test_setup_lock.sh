#!/usr/bin/env bash
# scripts/setup.sh against another package run. The setup runs with stand-ins for apt-get,
# dpkg, dpkg-query and sudo first on PATH, and with stand-in lock files under a temporary root
# (VC_SETUP_ROOT). The stand-ins lock those files the way apt and dpkg do (a POSIX record lock
# over the whole file, failing at once when another process holds it), and so does the helper
# that plays the other package run. Usage: test_setup_lock.sh path/to/setup.sh
set -uo pipefail

SETUP=$(realpath "$1")
TOP=$(mktemp -d)
FAILED=0
HOLDER=""
SETUP_PID=""
CASES=0

# shellcheck disable=SC2317  # called by the trap
cleanup() {
  # The setup and the holder the test started (its own children: their PIDs stay ours until
  # they are reaped).
  if [ -n "$SETUP_PID" ]; then kill "$SETUP_PID" 2>/dev/null; wait "$SETUP_PID" 2>/dev/null; fi
  if [ -n "$HOLDER" ]; then kill "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; fi
  # Holders the stand-ins started (see end_other).
  local pid
  # shellcheck disable=SC2013  # one PID a line
  for pid in $(cat "$TOP"/*/pids 2>/dev/null); do end_pid "$pid"; done
  rm -rf "$TOP"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

# Ends process $1 when it still runs the lock helper from this test's folder (an ended one has
# no command line, and a PID taken by another process has another).
end_pid() {
  if grep -qs "$TOP" "/proc/$1/cmdline"; then kill "$1" 2>/dev/null; fi
}

fail() {
  echo "FAIL [$CASE]: $*" >&2
  echo "--- setup output:" >&2; cat "$W/out" >&2 2>/dev/null
  echo "--- events:" >&2; cat "$W/log" >&2 2>/dev/null
  FAILED=1
}

# Line number of the first event matching $1 in the case's log (0 when there is none).
event() {
  local n
  n=$(grep -n -m1 -e "$1" "$W/log" | cut -d: -f1)
  echo "${n:-0}"
}

# Waits (at most 10 s, as a guard against a hang) until file $1 holds a line matching $2.
await() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -qs -e "$2" "$1" && return 0
    sleep 0.05
  done
  return 1
}

# The stand-in commands, in $BIN. They work on the current case's folder $W: packages' states
# come from $W/status (lines "name<TAB>state"; "-" for a package dpkg does not know; others are
# installed), and what they do goes to $W/log.
BIN=$TOP/bin
mkdir "$BIN"
make_bin() {
  # hold-lock PATH READY: the other package run. Locks PATH, writes READY and waits to be ended.
  cat >"$BIN/hold-lock" <<'EOF'
#!/usr/bin/perl
use strict;
use Fcntl;
my ($path, $ready) = @ARGV;
sysopen(my $fh, $path, O_RDWR | O_CREAT) or die "hold-lock: $path: $!\n";
my $whole = pack("s", F_WRLCK) . ("\0" x 254);
fcntl($fh, F_SETLK, $whole) or die "hold-lock: $path: $!\n";
open(my $r, '>', $ready) or die; print $r "held\n"; close($r);
sleep 1000 while 1;
EOF
  # take-lock PATH: locks PATH at once or fails, the way apt-get update and dpkg do, and keeps
  # the lock while it runs the rest of its arguments.
  cat >"$BIN/take-lock" <<'EOF'
#!/usr/bin/perl
use strict;
use Fcntl;
my $path = shift;
sysopen(my $fh, $path, O_RDWR | O_CREAT) or die "take-lock: $path: $!\n";
my $whole = pack("s", F_WRLCK) . ("\0" x 254);
fcntl($fh, F_SETLK, $whole) or exit 1;
exit(system(@ARGV) == 0 ? 0 : 1);
EOF
  # Another run starts and takes $1 while the stand-in ends; the test ends it (end_other).
  cat >"$BIN/another-run" <<'EOF'
#!/usr/bin/env bash
rm -f "$W/ready"
hold-lock "$1" "$W/ready" </dev/null >/dev/null 2>&1 &
echo $! >>"$W/pids"
for ((i = 0; i < 200; i++)); do
  [ -e "$W/ready" ] && { echo "another run took $1" >>"$W/log"; exit 0; }
  sleep 0.05
done
exit 1
EOF
  cat >"$BIN/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$W/log"
R=$VC_SETUP_ROOT
for a in "$@"; do case $a in update | install) cmd=$a ;; esac; done
[ -e "$W/fail-$cmd" ] && { echo "E: Unable to locate package nonesuch"; exit "$(cat "$W/fail-$cmd")"; }
if [ "$cmd" = update ]; then
  # A run that takes the lists lock just before this one would.
  [ -e "$W/race-update" ] && { rm "$W/race-update"; another-run "$R/var/lib/apt/lists/lock"; }
  take-lock "$R/var/lib/apt/lists/lock" true ||
    { echo "E: Could not get lock $R/var/lib/apt/lists/lock" >&2; exit 100; }
  [ -e "$W/after-update" ] && { rm "$W/after-update"; another-run "$R/var/lib/dpkg/lock-frontend"; }
  exit 0
fi
take-lock "$R/var/lib/dpkg/lock-frontend" true ||
  { echo "E: Could not get lock $R/var/lib/dpkg/lock-frontend" >&2; exit 100; }
if ls "$R/var/lib/dpkg/updates" | grep -q '^[0-9][0-9]*$'; then
  echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem." >&2
  exit 100
fi
echo "installed" >>"$W/log"
EOF
  cat >"$BIN/dpkg" <<'EOF'
#!/usr/bin/env bash
echo "dpkg $*" >>"$W/log"
take-lock "$VC_SETUP_ROOT/var/lib/dpkg/lock-frontend" \
  find "$VC_SETUP_ROOT/var/lib/dpkg/updates" -name '[0-9]*' -delete ||
  { echo "dpkg: error: dpkg frontend lock was locked by another process" >&2; exit 2; }
EOF
  # dpkg-query -W -f='${Package} ${binary:Package} ${Status}\n' NAME...
  cat >"$BIN/dpkg-query" <<'EOF'
#!/usr/bin/env bash
declare -A state=()
while IFS=$'\t' read -r name s; do state[$name]=$s; done <"$W/status"
rc=0
for pkg in "${@:3}"; do
  s=${state[$pkg]:-install ok installed}
  if [ "$s" = - ]; then echo "dpkg-query: no packages found matching $pkg" >&2; rc=1; continue; fi
  echo "$pkg $pkg:amd64 $s"
done
exit "$rc"
EOF
  printf '#!/usr/bin/env bash\nexec "$@"\n' >"$BIN/sudo"
  chmod +x "$BIN/"*
}
make_bin

# A fresh case: its own stand-in root, log and package states in $W.
new_case() {
  CASE=$1
  W=$TOP/case$((++CASES))
  mkdir -p "$W/root/var/lib/dpkg/updates" "$W/root/var/lib/apt/lists" \
    "$W/root/var/cache/apt/archives"
  : >"$W/log"; : >"$W/status"; : >"$W/out"
  export W
}

# Runs the setup in the background; its output goes to $W/out.
start_setup() {
  env PATH="$BIN:$PATH" VC_SETUP_ROOT="$W/root" VC_SETUP_LOCK_TIMEOUT="${TIMEOUT:-60}" \
    bash "$SETUP" >"$W/out" 2>&1 &
  SETUP_PID=$!
}

# Waits for the setup; its exit code goes to $RC.
finish_setup() {
  RC=0
  wait "$SETUP_PID" || RC=$?
  SETUP_PID=""
}

# The test holds lock $1 as the other run; end_holder lets it go (noting so first).
hold() {
  "$BIN/hold-lock" "$1" "$W/held" &
  HOLDER=$!
  await "$W/held" held || fail "the stand-in run did not take $1"
}
end_holder() {
  echo "released by the test" >>"$W/log"
  kill "$HOLDER"; wait "$HOLDER" 2>/dev/null; HOLDER=""
}

# Once another run started by a stand-in has its lock (and the setup had a moment to reach its
# next command), ends it, noting so first.
end_other() {
  await "$W/log" '^another run took' || fail "no other run took the lock"
  sleep 0.3
  echo "released by the other run" >>"$W/log"
  end_pid "$(tail -1 "$W/pids")"
}

# The setup ended well and the packages were installed.
went_on() {
  [ "$RC" -eq 0 ] || fail "setup ended with $RC"
  [ "$(event '^installed')" -gt 0 ] || fail "nothing was installed"
}

said_once() {
  local n
  n=$(grep -c 'waiting for another package run to end' "$W/out")
  [ "$n" -eq 1 ] || fail "said $n times that it waits, not once"
}

# --- Another run holds the lists lock at the start, and takes the dpkg lock again right after
# the update: the setup says once that it waits, runs nothing while a lock is held, then goes on.
new_case "waits for a held lock, says so once, goes on"
printf 'cmake\t-\n' >"$W/status"
touch "$W/after-update"
hold "$W/root/var/lib/apt/lists/lock"
start_setup
await "$W/out" 'waiting for another package run' || fail "did not say that it waits"
grep -q 'apt-get' "$W/log" && fail "ran apt-get while the lock was held"
end_holder
end_other
finish_setup
said_once
grep -q 'it holds .*/var/lib/apt/lists/lock' "$W/out" || fail "did not name the held lock"
u=$(event '^apt-get .*update'); r=$(event '^released by the other'); i=$(event '^apt-get .*install')
[ "$(event '^released by the test')" -lt "$u" ] || fail "update did not wait for the lock"
{ [ "$u" -lt "$r" ] && [ "$r" -lt "$i" ]; } || fail "install did not wait for the lock taken after the update"
[ "$(grep -c 'DPkg::Lock::Timeout=' "$W/log")" -eq 2 ] || fail "apt-get was not told to wait for the lock"
went_on

# --- Another run takes the lists lock between the wait and apt-get's start: apt-get update
# fails at once, and the setup runs it again once the lock is free.
new_case "retries a command that lost the race for the lock"
printf 'cmake\t-\n' >"$W/status"
touch "$W/race-update"
start_setup
await "$W/out" 'waiting for another package run' || fail "did not say that it waits"
[ "$(grep -c '^apt-get .*update' "$W/log")" -eq 1 ] || fail "update ran again while the lock was held"
end_other
finish_setup
[ "$(grep -c '^apt-get .*update' "$W/log")" -eq 2 ] || fail "update did not run again"
[ "$(event '^released')" -lt "$(grep -n '^apt-get .*update' "$W/log" | tail -1 | cut -d: -f1)" ] ||
  fail "update ran again before the lock was free"
said_once
went_on

# --- A lock held longer than the setup waits: apt's own error and code end the setup.
new_case "gives up after its time with apt's error"
printf 'cmake\t-\n' >"$W/status"
hold "$W/root/var/lib/apt/lists/lock"
TIMEOUT=1 start_setup; finish_setup
end_holder
[ "$RC" -eq 100 ] || fail "setup ended with $RC, not apt's 100"
grep -q 'E: Could not get lock' "$W/out" || fail "apt's message is missing"
said_once
[ "$(event '^apt-get .*install')" -eq 0 ] || fail "went on to install after the update failed"

# --- A failure that is not the lock: apt's message and code, no second try.
for row in "update 100" "install 37"; do
  read -r step code <<<"$row"
  new_case "passes on apt's failure in $step"
  printf 'cmake\t-\n' >"$W/status"
  echo "$code" >"$W/fail-$step"
  start_setup; finish_setup
  [ "$RC" -eq "$code" ] || fail "setup ended with $RC, not $code"
  grep -q 'E: Unable to locate package nonesuch' "$W/out" || fail "apt's message is missing"
  [ "$(grep -c "^apt-get .*$step" "$W/log")" -eq 1 ] || fail "$step ran more than once"
  grep -q 'waiting for another' "$W/out" && fail "said it waits with no lock held"
done

# --- Which dpkg states hand a package to apt-get install: all but "install ok installed".
new_case "hands every package not fully installed to apt"
printf '%s\n' $'cmake\tinstall ok half-configured' $'g++\tinstall ok unpacked' \
  $'make\tinstall ok triggers-pending' $'pkg-config\tdeinstall ok config-files' $'clang\t-' \
  $'xauth\tinstall ok installed' >"$W/status"
start_setup; finish_setup
[ "$RC" -eq 0 ] || fail "setup ended with $RC"
handed=$(grep '^apt-get .*install' "$W/log" | sed 's/.*--no-install-recommends //')
[ "$handed" = "cmake g++ make pkg-config clang" ] || fail "handed '$handed' to apt-get install"

new_case "does nothing when everything is installed"
start_setup; finish_setup
[ "$RC" -eq 0 ] || fail "setup ended with $RC"
[ -s "$W/log" ] && fail "ran a package command with everything installed"

# --- After an interrupted dpkg run (its journal left behind, a package half-configured) apt
# refuses to install; the setup finishes that run first, waiting for the lock as well.
new_case "finishes an interrupted dpkg run"
printf 'cmake\tinstall ok half-configured\n' >"$W/status"
touch "$W/root/var/lib/dpkg/updates/0003" "$W/root/var/lib/dpkg/updates/tmp.i" "$W/after-update"
start_setup; end_other; finish_setup
d=$(event '^dpkg --configure -a')
[ "$d" -gt 0 ] || fail "dpkg --configure -a did not run"
[ "$(event '^released by the other')" -lt "$d" ] || fail "dpkg ran before the lock was free"
[ "$d" -lt "$(event '^apt-get .*install .* cmake$')" ] || fail "install did not follow dpkg"
[ -e "$W/root/var/lib/dpkg/updates/0003" ] && fail "the interrupted run was not finished"
went_on

new_case "leaves a journal-free dpkg alone"
printf 'cmake\tinstall ok half-configured\n' >"$W/status"
touch "$W/root/var/lib/dpkg/updates/tmp.i"
start_setup; finish_setup
[ "$RC" -eq 0 ] || fail "setup ended with $RC"
[ "$(event '^dpkg ')" -eq 0 ] || fail "ran dpkg with no interrupted run"

exit "$FAILED"
