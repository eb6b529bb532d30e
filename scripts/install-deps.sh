#!/usr/bin/env bash
# Installs the Debian packages that building wavorbit needs, and with a
# group, what its tests, cross build, package, benchmark, fuzzers or
# fresh-root check need: every package a minimal Debian 12 lacks.  Run as
# root or as a user with sudo.  Groups: --test, --windows, --package,
# --bench, --fuzz, --pipewire, --fresh.  The test groups bring PulseAudio,
# whose package replaces PipeWire's PulseAudio service: meant for build
# and test machines, not for a desktop that only wants to build and play.
#
# --pipewire (part of --test and --bench) brings the PipeWire daemon and
# WirePlumber for a private server under a temporary folder.  PipeWire's
# ALSA plugin comes from the pipewire-alsa package, which conflicts with
# PulseAudio and makes PipeWire the machine's ALSA default; so it is not
# installed but unpacked into $PIPEWIRE_ALSA_DIR, and the tests name the
# plugin there by its full path.
#
# Prints one line: what it installed, or that nothing was missing.  apt's
# output goes to build-logs/install-deps.log, shown when it fails.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

PIPEWIRE_ALSA_DIR=/usr/local/lib/wavorbit-test/pipewire-alsa
log=build-logs/install-deps.log

# make is only a Recommends of cmake, which a --no-install-recommends
# install leaves out.
packages=(cmake make g++ pkg-config libsndfile1-dev libasound2-dev)
pipewire=no
for group in "$@"; do
  case "$group" in
    --test) packages+=(libgtest-dev pulseaudio pulseaudio-utils libasound2-plugins python3)
      pipewire=yes ;;
    --windows) packages+=(g++-mingw-w64-x86-64 wine64 pulseaudio pulseaudio-utils python3) ;;
    --package) packages+=(dpkg-dev file mandoc man-db groff-base lintian python3) ;;
    --bench) packages+=(pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox libsox-fmt-alsa mpv ffmpeg gnuplot-nox python3)
      pipewire=yes ;;
    # llvm-14 has the symbolizer that turns a crash's addresses into
    # lines; the clang runtime only recommends it.
    --fuzz) packages+=(clang libclang-rt-14-dev llvm-14) ;;
    --pipewire) pipewire=yes ;;
    --fresh) packages+=(debootstrap git python3) ;;
    *) die "unknown group $group" ;;
  esac
done

[ $pipewire = yes ] && packages+=(pipewire-bin wireplumber)

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]-} " != *" $p "* ]] || continue  # named by two groups
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
has_plugin() {
  [ -n "$(find "$PIPEWIRE_ALSA_DIR" -name libasound_module_pcm_pipewire.so 2>/dev/null)" ]
}
unpack=no
[ $pipewire = yes ] && ! has_plugin && unpack=yes
if [ ${#missing[@]} -eq 0 ] && [ $unpack = no ]; then
  echo "packages: nothing missing"
  exit 0
fi

# sudo resets the environment: the frontend is set on its far side.
apt() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@"; }
before=$(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii' || true)
what="${missing[*]}"
[ $unpack = no ] || what="${what:+$what and }PipeWire's ALSA plugin"
step "installing $what (a minute or more on a fresh machine)"
install_missing() {
  # A fresh machine has no package lists yet: install and download need them.
  apt update
  [ ${#missing[@]} -eq 0 ] || apt install --no-install-recommends "${missing[@]}"
}
logged "$log" install_missing || die "installing ${missing[*]} failed (log: $log)"
if [ $unpack = yes ]; then
  # The plugin must match the installed libpipewire: ask for that version.
  version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # apt downloads as its own user where it can write.
  [ "$(id -u)" -ne 0 ] || chown _apt "$work" 2>/dev/null || true
  (cd "$work" && apt-get download -qq "pipewire-alsa=$version") >>"$log" 2>&1 ||
    die "downloading pipewire-alsa $version failed (log: $log)"
  as_root mkdir -p "$PIPEWIRE_ALSA_DIR"
  as_root dpkg-deb -x "$work"/pipewire-alsa_*.deb "$PIPEWIRE_ALSA_DIR"
  # Only the plugins: its ALSA configuration would make PipeWire the
  # default of whatever reads this folder's files.
  as_root rm -rf "$PIPEWIRE_ALSA_DIR/etc" "$PIPEWIRE_ALSA_DIR/usr/share"
  has_plugin || die "no PipeWire ALSA plugin in $PIPEWIRE_ALSA_DIR"
fi
after=$(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii' || true)
echo "packages: installed $what ($((after - before)) packages with what they need; log: $log)"
