#!/usr/bin/env bash
# Tries the README's commands as a newcomer would, on a fresh Debian: makes
# a minimal root (debootstrap --variant=minbase) of the release asked for,
# from the archive this machine's apt uses, with only what a fresh server
# adds (ca-certificates, git, sudo) and no sound device, and clones this
# repository's HEAD into it.  There, as a user with sudo, it runs `bash
# scripts/play-sample.sh` with no standard input, which must install,
# build and end with the line `wavorbit: cannot open the sound output ...`
# and status 1; then plays the sample through ALSA's file route
# (test/alsa-file-route.conf) and checks here that what was played is the
# sample looped, byte for byte, for several turns.
#
# With --full it then runs the README's second command in the same root,
# `bash scripts/test.sh` as root (every stage but those that make roots of
# their own: its package stage builds, installs and removes the root's own
# package) and then tries there the Debian package built on this machine:
# it installs, runs and removes it as a user would.  On another release
# than this machine's, apt may refuse it for a library that release lacks
# (libFLAC's soname differs between Debian 12 and 13): then apt must name it
# and install nothing.
#
# Nothing is kept between runs: every run downloads what it installs, as a
# new machine does.  Unmounts and removes the root whatever happens.
#
#   bash scripts/test-fresh.sh [--full] [RELEASE]
#
# RELEASE: a Debian code name (bookworm, trixie); by default this
# machine's own.  About 1 to 5 minutes; with --full, about 12 more.
#
# Run as root: it mounts and chroots.  Uncommitted changes are not tried.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

full=no release=
for arg in "$@"; do
  case "$arg" in
    --full) full=yes ;;
    -*) die "usage: bash scripts/test-fresh.sh [--full] [RELEASE]" ;;
    *) [ -z "$release" ] || die "usage: bash scripts/test-fresh.sh [--full] [RELEASE]"
       release=$arg ;;
  esac
done
[ -n "$release" ] || release=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
[ -n "$release" ] || die "cannot tell this machine's release: name one (bookworm, trixie)"
[ "$(id -u)" -eq 0 ] || die "run it as root: it mounts and chroots (sudo bash scripts/test-fresh.sh)"
commit=$(git rev-parse --verify HEAD) || die "not a git checkout: it clones HEAD into the root"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "test-fresh.sh: uncommitted changes are not tried, only HEAD ($commit)"

bash scripts/install-deps.sh --fresh

# "URI SUITE COMPONENT..." for each Debian source of this machine's apt,
# one-line (sources.list) or deb822 (.sources) alike.
apt_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed 's/#.*//' "$f" | awk '$1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      line = $i; for (j = i + 1; j <= NF; j++) line = line " " $j; print line }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush(   n, m, u, s, i, j) {
           if (f["types"] ~ /(^| )deb( |$)/ && tolower(f["enabled"]) != "no") {
             n = split(f["uris"], u, " "); m = split(f["suites"], s, " ")
             for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], f["components"]
           }
           delete f
         }
         /^#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]/ { f[key] = f[key] " " $0; next }
         { key = tolower(substr($0, 1, index($0, ":") - 1)); f[key] = substr($0, index($0, ":") + 1) }
         END { flush() }' "$f" | awk '{ $1 = $1; print }'
  done
}
# The machine's own Debian sources, and those of RELEASE at the same
# addresses: "URI SUITE COMPONENT...".
own=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
sources=$(apt_sources | awk -v own="$own" -v want="$release" '
  $2 ~ "^" own "(-updates|-security)?$" { sub("^" own, want, $2); print }')
mirror=$(awk -v want="$release" '$2 == want { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || die "this machine's apt has no Debian source to make a $release root from"

work=$(mktemp -d "${TMPDIR:-/tmp}/wavorbit-fresh-XXXXXX")
root=$work/root
player= reader=

# Mount points under the root, deepest first.
mounts_under_root() { awk -v r="$root/" 'index($2 "/", r) == 1 { print $2 }' /proc/self/mounts | sort -r; }
cleanup() {
  local status=$? pid
  [ -z "$player" ] || kill "$player" 2>/dev/null || true
  [ -z "$reader" ] || kill "$reader" 2>/dev/null || true
  exec 3>&-
  # Whatever still runs in the root (a gpg-agent apt started, a player).
  for pid in $(ls /proc | grep '^[0-9]*$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null || true
  done
  local m
  for m in $(mounts_under_root); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if [ -n "$(mounts_under_root)" ]; then
    echo "test-fresh.sh: still mounted, so $work is left in place: $(mounts_under_root | tr '\n' ' ')" >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "making a minimal Debian $release root with debootstrap (about 2 min)"
started=$SECONDS
logged "$work/debootstrap.log" debootstrap --variant=minbase --include=ca-certificates,git,sudo \
  "$release" "$root" "$mirror" || die "debootstrap failed"
# The same archive as this machine, reached the same way (a proxy, or an
# archive snapshot whose Release files are past their Valid-Until date).
sed 's/^/deb /' <<<"$sources" >"$root/etc/apt/sources.list"
apt-config dump --no-empty --format '%f "%v";%n' Acquire::Check-Valid-Until Acquire::Check-Date \
  Acquire::http::Proxy Acquire::https::Proxy >"$root/etc/apt/apt.conf.d/50archive"
cp /etc/resolv.conf "$root/etc/resolv.conf"
grep -q "$(hostname)" "$root/etc/hosts" 2>/dev/null || echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
# The root is a mount point, as a machine's / is: test.sh's private
# mounts need that.
mount --bind "$root" "$root"
for m in proc sys dev dev/pts dev/shm; do
  mount --bind "/$m" "$root/$m"
done
# A server has no sound card: the root sees none of this machine's.
[ ! -d /dev/snd ] || mount -t tmpfs -o size=1m,mode=755 none "$root/dev/snd"
echo "root made in $((SECONDS - started)) s"

in_root() {  # in_root USER COMMAND: runs COMMAND with bash -c, as a login would
  local user=$1 home=/root
  [ "$user" = root ] || home=/home/$user
  chroot "$root" runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$2"
}
clone() {  # clone DIR USER: this repository's HEAD in the root's DIR
  git clone -q --no-checkout "$PWD" "$root$1"
  git -C "$root$1" checkout -q --detach "$commit"
  chroot "$root" chown -R "$2:" "$1"
}

# A newcomer with sudo, as on a fresh server.
chroot "$root" useradd -m -s /bin/bash newcomer
echo 'newcomer ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/newcomer"
clone /home/newcomer/wavorbit newcomer
home=$root/home/newcomer

step "the README's first command in the fresh root as a user with sudo, no sound device, no standard input (about 3 min)"
started=$SECONDS
set +e
in_root newcomer 'cd ~/wavorbit && bash scripts/play-sample.sh' </dev/null 2>"$work/stderr" |
  awk '{ print "  | " $0 }'
status=${PIPESTATUS[0]}
set -e
awk '{ print "  | " $0 }' "$work/stderr"
echo "  exit status $status, in $((SECONDS - started)) s"
[ "$status" -eq 1 ] || die "bash scripts/play-sample.sh ended with status $status, not 1"
tail -n 1 "$work/stderr" | grep -q '^wavorbit: cannot open the sound output' ||
  die "bash scripts/play-sample.sh did not end with the line 'wavorbit: cannot open the sound output ...'"
# apt through sudo must not have asked debconf for a dialog.
! grep -h 'debconf: unable to initialize frontend' "$home"/wavorbit/build-logs/install-deps.log ||
  die "debconf looked for a terminal: DEBIAN_FRONTEND was lost on the way through sudo"

step "playing the sample in the root through ALSA's file route, then checking every byte here"
python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); sys.stdout.buffer.write(w.readframes(w.getnframes()))' \
  "$home/wavorbit/samples/orbit.wav" >"$work/turn.raw"
turn=$(stat -c %s "$work/turn.raw")
frame=2  # orbit.wav: 16-bit mono, which the file route writes as it is
turns=8
mkfifo "$home/stdin" "$home/played"
chroot "$root" chown newcomer: /home/newcomer/stdin /home/newcomer/played
# The null device takes the sound as fast as it comes: the first turns
# are kept, the rest read and dropped until Return.
{ head -c $((turns * turn)) >"$work/played.raw"; cat >/dev/null; } <"$home/played" &
reader=$!
in_root newcomer 'cd ~/wavorbit && ALSA_CONFIG_PATH=$PWD/test/alsa-file-route.conf \
  WAVORBIT_TEST_SINK=$HOME/played build/wavorbit samples/orbit.wav' \
  <"$home/stdin" >"$work/play.out" 2>"$work/play.err" &
player=$!
exec 3>"$home/stdin"
for _ in $(seq 300); do
  [ "$(stat -c %s "$work/played.raw" 2>/dev/null || echo 0)" -lt $((turns * turn)) ] || break
  sleep 0.1
done
echo >&3
exec 3>&-
status=0
wait "$player" || status=$?
player=
wait "$reader"
reader=
[ "$status" -eq 0 ] || die "wavorbit ended with status $status after Return: $(cat "$work/play.err")"
[ ! -s "$work/play.err" ] || die "wavorbit wrote to standard error: $(cat "$work/play.err")"
size=$(stat -c %s "$work/played.raw")
[ "$size" -eq $((turns * turn)) ] || die "only $size bytes played in 30 s, not $turns turns of $turn"
differ=$(for _ in $(seq $turns); do cat "$work/turn.raw"; done | cmp - "$work/played.raw") || {
  byte=$(sed -n 's/.* differ: byte \([0-9]*\).*/\1/p' <<<"$differ")
  [ -n "$byte" ] || die "cannot compare what was played: $differ"
  die "what was played is not the sample looped: byte $byte differs (turn $(((byte - 1) / turn)), frame $(((byte - 1) % turn / frame)))"
}
echo "the first $turns turns played are the sample's, every sample of them"

[ $full = yes ] || exit 0

clone /root/wavorbit root
step "the README's second command in the fresh root: bash scripts/test.sh, as root (about 11 min)"
# Its stages that make roots would make them inside this one: what they
# do, this script has just done.
in_root root "cd ~/wavorbit && WAVORBIT_SKIP_STAGES='fresh-root debian13' bash scripts/test.sh" \
  </dev/null | awk '{ print "  | " $0 }'
[ "${PIPESTATUS[0]}" -eq 0 ] || die "bash scripts/test.sh failed in the fresh $release root"

step "the Debian package built here, tried in the $release root as a user would"
build=$work/package
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DWAVORBIT_TESTS=OFF
logged "$build/cpack.log" sh -c 'cd "$1" && cpack -G DEB' _ "$build" || die "cpack -G DEB failed"
deb=$(find "$build" -maxdepth 1 -name 'wavorbit_*.deb')
[ -n "$deb" ] || die "cpack made no package"
cp "$deb" "$root/root/"
deb=/root/$(basename "$deb")
# What a user does: apt installs it with what it depends on.  On another
# release it may name libraries by sonames that release lacks (libflac12 on
# 12, libflac14 on 13): then apt must refuse it, say which, and install
# nothing; what installs must run.
if [ "$release" = "$own" ]; then
  logged "$work/apt.log" in_root root "apt-get install -y -q $deb" ||
    die "the package built here does not install in the $release root"
elif ! in_root root "apt-get install -y -q $deb" </dev/null >"$work/apt.log" 2>&1; then
  refusal=$(grep -m1 '^ *wavorbit : Depends: ' "$work/apt.log") ||
    die "apt did not install the package built on $own, but named no missing dependency: $(tail -5 "$work/apt.log")"
  [ ! -e "$root/usr/bin/wavorbit" ] && ! in_root root 'dpkg -s wavorbit' >/dev/null 2>&1 ||
    die "the package built on $own, refused on $release, left itself behind"
  echo "$(basename "$deb"), built on $own, is refused on $release, as it must be:${refusal# *wavorbit :}"
  echo "($release's own package was built, installed and removed by the package stage above)"
  exit 0
fi
version=$(sed -n 's/^project(wavorbit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
help=$(in_root root 'wavorbit -h' </dev/null | od -An -c | tr -s ' \n' ' ')
want=$(printf 'wavorbit %s\r\nwavorbit - waveaudio loop playback\r\n  usage : wavorbit foo.wav' "$version" |
  od -An -c | tr -s ' \n' ' ')
[ "$help" = "$want" ] || die "the installed wavorbit -h printed $help, not $want"
printf 'RIFF' >"$root/root/not-a-sound.wav"
set +e
in_root root 'echo | wavorbit ~/not-a-sound.wav' >"$work/bad.out" 2>"$work/bad.err"
status=$?
set -e
[ "$status" -eq 1 ] && grep -q 'file open or playback error' "$work/bad.out" &&
  grep -q '^wavorbit: .*not-a-sound.wav: ' "$work/bad.err" ||
  die "the installed wavorbit, given a file that is no sound: status $status, $(cat "$work/bad.out" "$work/bad.err")"
logged "$work/apt.log" in_root root 'apt-get purge -y -q wavorbit' ||
  die "the package built here does not purge in the $release root"
[ ! -e "$root/usr/bin/wavorbit" ] && ! in_root root 'dpkg -s wavorbit' >/dev/null 2>&1 ||
  die "the package built here left itself behind in the $release root"
echo "$(basename "$deb"), built on $own, installs, answers and purges on $release"
