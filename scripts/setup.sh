#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Veltrocase needs.
# On a machine that already has them it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6network6 libqt6svg6 qt6-qpa-plugins
  qt6-translations-l10n
  libgl-dev
  libssl-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-dev
  xvfb xauth x11-apps x11-utils openbox imagemagick
  dbus dbus-x11
  desktop-file-utils shared-mime-info xdg-utils
  adwaita-icon-theme hicolor-icon-theme
  fonts-dejavu-core
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  exfatprogs dosfstools exfat-fuse
)

# A package counts as there only when dpkg has it fully installed and configured ("install ok
# installed"); any other state (unpacked, half-configured, left by an interrupted run) goes to
# apt-get install, which finishes it. One query for all: dpkg-query names each package known to
# it plainly and, when it is built for several architectures, also with its architecture.
declare -A installed=()
# shellcheck disable=SC2016  # dpkg-query's own fields
while read -r name arch_name state; do
  if [ "$state" = "install ok installed" ]; then installed[$name]=1 installed[$arch_name]=1; fi
done < <(dpkg-query -W -f='${Package} ${binary:Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another package run (the daily unattended upgrade, a software center) may hold the package
# manager's locks; the setup waits for it, at most LOCK_TIMEOUT seconds for each command.
# VC_SETUP_ROOT and VC_SETUP_LOCK_TIMEOUT are for this script's own test (stand-in lock files
# and a short wait); unset, the setup uses the system's paths and waits up to five minutes.
ROOT=${VC_SETUP_ROOT:-}
LOCK_TIMEOUT=${VC_SETUP_LOCK_TIMEOUT:-300}
if ! [[ $LOCK_TIMEOUT =~ ^[0-9]+$ ]]; then
  echo "setup: VC_SETUP_LOCK_TIMEOUT must be a number of seconds, not '$LOCK_TIMEOUT'" >&2
  exit 2
fi
DPKG_DIR=$ROOT/var/lib/dpkg
LOCKS=(
  "$DPKG_DIR/lock-frontend" "$DPKG_DIR/lock"
  "$ROOT/var/lib/apt/lists/lock" "$ROOT/var/cache/apt/archives/lock"
)

# Waits until no other process holds a lock on any of the files named after the first two
# arguments, at most $1 seconds. dpkg and apt lock them with POSIX record locks (fcntl) over
# the whole file, which flock(1) does not see, so Perl (perl-base, on every Debian system) asks
# fcntl itself. It says on standard error that it waits unless
# $2 is 1, and ends with 10 when it said so, 11 when it found a lock held but kept quiet, 0 when
# none was held (when the time is up it ends as well: the command that follows then fails with
# its own message). The query buffer holds only the lock type first and zeros after it
# (whence, start, length: the whole file), which reads the same in every layout of struct
# flock; the reply's lock type comes back in the same place.
# shellcheck disable=SC2016  # Perl code: its variables are Perl's
WAIT_FOR_LOCKS='
use strict;
use Fcntl;
my ($limit, $said, @paths) = @ARGV;
my $end = time + $limit;
sub holder {
  for my $path (@paths) {
    sysopen(my $fh, $path, O_RDONLY) or next;
    my $query = pack("s", F_WRLCK) . ("\0" x 254);
    next unless fcntl($fh, F_GETLK, $query);
    return $path if unpack("s", $query) != F_UNLCK;
  }
  return undef;
}
my ($told, $held) = (0, 0);
while (defined(my $path = holder())) {
  $held = 1;
  if (!$said && !$told) {
    print STDERR "setup: waiting for another package run to end (it holds $path; waiting up to $limit s)\n";
    $told = 1;
  }
  last if time >= $end;
  select(undef, undef, undef, 0.25);
}
exit($told ? 10 : $held ? 11 : 0);
'
said=0

# Waits for the locks at most $1 seconds, saying so only the first time in the whole setup
# (never when $2 is 1). Fails when a lock was held.
wait_for_locks() {
  local rc=0
  $SUDO perl -e "$WAIT_FOR_LOCKS" "$1" "${2:-$said}" "${LOCKS[@]}" || rc=$?
  if [ "$rc" -eq 10 ]; then said=1; fi
  [ "$rc" -ne 10 ] && [ "$rc" -ne 11 ]
}

# Runs a package command (its arguments) as root once the locks are free. A command that failed
# while a lock is held again (another run took it between the wait and the command's start:
# apt-get update and dpkg fail at once on a held lock) runs again after the next wait, within
# the same time. Ends with the command's own code.
run_when_free() {
  local start=$SECONDS left rc
  while :; do
    left=$((LOCK_TIMEOUT - (SECONDS - start)))
    wait_for_locks "$((left > 0 ? left : 0))" || true
    left=$((LOCK_TIMEOUT - (SECONDS - start)))
    rc=0
    if [ "$1" = apt-get ]; then
      $SUDO apt-get -o "DPkg::Lock::Timeout=$((left > 0 ? left : 0))" "${@:2}" || rc=$?
    else
      $SUDO "$@" || rc=$?
    fi
    if [ "$rc" -eq 0 ] || [ $((SECONDS - start)) -ge "$LOCK_TIMEOUT" ] || wait_for_locks 0 1; then
      return "$rc"
    fi
  done
}

# An interrupted dpkg run leaves its journal in updates/ (files named by a number); apt then
# refuses every command until `dpkg --configure -a` has finished that run.
dpkg_interrupted() {
  local f
  for f in "$DPKG_DIR"/updates/*; do
    if [[ ${f##*/} =~ ^[0-9]+$ ]]; then return 0; fi
  done
  return 1
}

rc=0
run_when_free apt-get update -q || rc=$?
if [ "$rc" -ne 0 ]; then exit "$rc"; fi
if dpkg_interrupted; then
  echo "setup: an earlier package run was interrupted; finishing it with dpkg --configure -a" >&2
  run_when_free dpkg --configure -a || rc=$?
  if [ "$rc" -ne 0 ]; then exit "$rc"; fi
fi
run_when_free apt-get install -y -q --no-install-recommends "${missing[@]}" || rc=$?
exit "$rc"
