#!/usr/bin/env bash
# Installs the Debian packages that building wavorbit needs, and with a
# group, what its tests, cross build, package, benchmark, fuzzers or
# fresh-root check need: every package a minimal Debian 12 or 13 lacks.  Run as
# root or as a user with sudo.  Groups: --test, --windows, --package,
# --bench, --fuzz, --pipewire, --fresh, --format, --arm64.  The test groups bring PulseAudio,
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
# --arm64 brings the arm64 cross compiler, the arm64 libraries beside the
# machine's own (multiarch) and qemu-user.  libc6:arm64 is asked for at
# the version of the machine's own libc6: the two must be the same, and a
# newer one would upgrade the machine's.  The sound servers' arm64 ALSA
# plugins would upgrade dozens of its packages that way, so they and the
# libraries they load are unpacked into $ARM64_PREFIX instead, the folder
# where qemu-user looks for a file first (QEMU_LD_PREFIX).
#
# Prints one line: what it installed, or that nothing was missing.  apt's
# output goes to build-logs/install-deps.log, shown when it fails.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

PIPEWIRE_ALSA_DIR=/usr/local/lib/wavorbit-test/pipewire-alsa
ARM64_PREFIX=/usr/local/lib/wavorbit-test/arm64
log=build-logs/install-deps.log

# make is only a Recommends of cmake, which a --no-install-recommends
# install leaves out.
# A file's comments are read with the codecs' libraries that libsndfile
# uses (libFLAC, libogg, libvorbis) and libopusfile: the same names on
# Debian 12 and 13.
packages=(cmake make g++ pkg-config libsndfile1-dev libasound2-dev
          libflac-dev libogg-dev libvorbis-dev libopusfile-dev)
pipewire=no
arm64=no
fuzz=no
for group in "$@"; do
  case "$group" in
    --test) packages+=(libgtest-dev pulseaudio pulseaudio-utils libasound2-plugins python3)
      pipewire=yes ;;
    --windows) packages+=(g++-mingw-w64-x86-64 wine64 pulseaudio pulseaudio-utils python3) ;;
    --package) packages+=(dpkg-dev file mandoc man-db groff-base lintian python3) ;;
    --bench) packages+=(pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox libsox-fmt-alsa mpv ffmpeg gnuplot-nox python3)
      pipewire=yes ;;
    # The fuzzers' runtime and llvm's symbolizer, which turns a crash's
    # addresses into lines (the runtime only recommends it), come at the
    # version of the release's clang: see llvm_packages.
    --fuzz) packages+=(clang) fuzz=yes ;;
    --pipewire) pipewire=yes ;;
    --fresh) packages+=(debootstrap git python3) ;;
    --format) packages+=(clang-format git) ;;
    --arm64) arm64=yes
      packages+=(crossbuild-essential-arm64 qemu-user-static libc6:arm64
                 libsndfile1-dev:arm64 libasound2-dev:arm64 libgtest-dev:arm64
                 libflac-dev:arm64 libogg-dev:arm64 libvorbis-dev:arm64 libopusfile-dev:arm64) ;;
    *) die "unknown group $group" ;;
  esac
done

[ $pipewire = yes ] && packages+=(pipewire-bin wireplumber)

# sudo resets the environment: the frontend is set on its far side.
apt() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@"; }
# The package lists: a fresh machine has none, and every install and
# download needs them.  Fetched once a run.
lists=no
fetch_lists() {
  [ $lists = no ] || return 0
  logged "$log" apt update || die "apt-get update failed (log: $log)"
  lists=yes
}
# llvm_packages: the clang runtime and llvm of the release's clang (14 on
# Debian 12, 19 on 13), from the installed clang or from the lists.
llvm_packages() {
  local depends version
  depends=$(dpkg-query -W -f='${Depends}' clang 2>/dev/null) ||
    depends=$(apt-cache depends --important clang 2>/dev/null | sed -n 's/^ *Depends: //p')
  version=$(grep -o 'clang-[0-9][0-9]*' <<<"$depends" | head -n 1)
  [ -n "$version" ] || return 1
  echo "libclang-rt-${version#clang-}-dev llvm-${version#clang-}"
}
if [ $fuzz = yes ]; then
  llvm=$(llvm_packages) || { fetch_lists; llvm=$(llvm_packages); } ||
    die "cannot tell which clang this release has"
  read -ra llvm <<<"$llvm"
  packages+=("${llvm[@]}")
fi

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
has_arm64_plugins() {
  [ -n "$(find "$ARM64_PREFIX" -name libasound_module_pcm_pulse.so 2>/dev/null)" ] &&
    [ -n "$(find "$ARM64_PREFIX" -name libasound_module_pcm_pipewire.so 2>/dev/null)" ]
}
unpack_arm64=no
[ $arm64 = yes ] && ! has_arm64_plugins && unpack_arm64=yes
if [ ${#missing[@]} -eq 0 ] && [ $unpack = no ] && [ $unpack_arm64 = no ]; then
  echo "packages: nothing missing"
  exit 0
fi

before=$(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii' || true)
what="${missing[*]}"
[ $unpack = no ] || what="${what:+$what and }PipeWire's ALSA plugin"
[ $unpack_arm64 = no ] || what="${what:+$what and }the arm64 ALSA plugins"
if [ $arm64 = yes ]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || as_root dpkg --add-architecture arm64
  libc=$(dpkg-query -W -f='${Version}' libc6)
  missing=("${missing[@]/#%libc6:arm64/libc6:arm64=$libc}")
fi
step "installing $what (a minute or more on a fresh machine)"
fetch_lists
if [ ${#missing[@]} -ne 0 ]; then
  logged "$log" apt install --no-install-recommends "${missing[@]}" ||
    die "installing ${missing[*]} failed (log: $log)"
fi
# unpack_into DIR PACKAGE...: downloads the packages and unpacks them into
# DIR, made anew, without installing them.  Only their libraries and
# plugins are kept: their configuration would make them the default of
# whatever reads DIR's files (pipewire-alsa's makes PipeWire ALSA's).
unpack_into() {
  local dir=$1 work deb
  shift
  work=$(mktemp -d)
  # apt downloads as its own user where it can write.
  [ "$(id -u)" -ne 0 ] || chown _apt "$work" 2>/dev/null || true
  (cd "$work" && apt-get download -qq "$@") >>"$log" 2>&1 ||
    { rm -rf "$work"; die "downloading $* failed (log: $log)"; }
  as_root rm -rf "$dir"
  as_root mkdir -p "$dir"
  for deb in "$work"/*.deb; do as_root dpkg-deb -x "$deb" "$dir"; done
  rm -rf "$work"
  as_root rm -rf "$dir/etc" "$dir/usr/share"
}
if [ $unpack_arm64 = yes ]; then
  # The two plugins, and what installing the libraries they load would
  # bring for arm64, at the versions apt would pick; the amd64 upgrades it
  # would make are left out.  (The plugins' own packages would bring far
  # more: the other plugins of libasound2-plugins load FFmpeg and JACK.)
  # libpipewire-0.3-0 is libpipewire-0.3-0t64 on Debian 13: apt finds it
  # by the old name, which it provides.
  mapfile -t wanted < <(apt-get install -s -qq --no-install-recommends libpulse0:arm64 \
      libpipewire-0.3-0:arm64 libpipewire-0.3-modules:arm64 libspa-0.2-modules:arm64 |
    sed -n 's/^Inst \([^ ]*:arm64\) [^(]*(\([^ ]*\) .*/\1=\2/p')
  unpack_into "$ARM64_PREFIX" "${wanted[@]}" libasound2-plugins:arm64 pipewire-alsa:arm64
  has_arm64_plugins || die "no arm64 ALSA plugins in $ARM64_PREFIX"
fi
if [ $unpack = yes ]; then
  # The plugin must match the installed libpipewire, which comes from the
  # same source as pipewire-bin (and is named libpipewire-0.3-0t64 on
  # Debian 13): ask for that version.
  unpack_into "$PIPEWIRE_ALSA_DIR" "pipewire-alsa=$(dpkg-query -W -f='${Version}' pipewire-bin)"
  has_plugin || die "no PipeWire ALSA plugin in $PIPEWIRE_ALSA_DIR"
fi
after=$(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii' || true)
echo "packages: installed $what ($((after - before)) packages with what they need; log: $log)"
