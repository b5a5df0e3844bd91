#!/usr/bin/env bash
# Makes the Debian package quorix_<version>_<arch>.deb from a release build.
#
#   scripts/make-package.sh [--jobs N] [BUILD_FOLDER]      (default: build-package)
#
# The build uses Debian's hardening flags (dpkg-buildflags); `cpack -G DEB` in
# the build folder then writes the package there. scripts/check-package.sh
# checks a package made this way.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=""
jobs=""

usage() {
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) [ $# -ge 2 ] || usage; jobs="$2"; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "make-package.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$build_dir" ] || usage; build_dir="$1"; shift ;;
  esac
done
[ -n "$build_dir" ] || build_dir="$source_dir/build-package"

"$source_dir/scripts/install-deps.sh"
# What making a package needs beyond building: dpkg-shlibdeps (dpkg-dev) and
# file, which cpack uses to find the programs.
missing=()
for p in dpkg-dev file; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's optimisation and hardening flags; no debugging information, as the
# package's program is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags="$(printf '%s' "$cxxflags" | sed -E 's/(^| )-g( |$)/ /g')"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
# Only what the package holds (the updater and the publishing tool are not in it).
cmake --build "$build_dir" ${jobs:+-j "$jobs"} --target Quorix quorix_icons quorix_package_docs
rm -f -- "$build_dir"/quorix_*.deb
(cd "$build_dir" && cpack -G DEB)
package="$(ls "$build_dir"/quorix_*.deb)"
echo "Package: $package"
