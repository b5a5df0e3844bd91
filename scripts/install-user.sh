#!/usr/bin/env bash
# Installs Quorix for the current user, or removes it again.
#
#   scripts/install-user.sh [--build-dir DIR] [--no-build] [PROGRAM_FOLDER]
#   scripts/install-user.sh --uninstall [--purge] [PROGRAM_FOLDER]
#
# Quorix keeps its settings, logs and data next to its program file and the
# updater replaces program files, so the program folder belongs to the user:
# by default $XDG_DATA_HOME/Quorix (~/.local/share/Quorix). The desktop entry
# and the icons go under $XDG_DATA_HOME/applications and $XDG_DATA_HOME/icons.
#
# Installing over an older copy keeps sysset.ini, Quoria.ini, the other
# settings, Customers.db, Phone.Log and the monthly logs. Uninstalling removes
# the program files, the desktop entry, the icons and an autostart entry that
# starts this copy, and keeps the settings and logs unless --purge is given.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$source_dir/build"
build=1
uninstall=0
purge=0
folder=""

usage() {
  sed -n '4,5p' "$0" | sed 's/^# *//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --uninstall) uninstall=1; shift ;;
    --purge) purge=1; shift ;;
    -h|--help) usage ;;
    -*) echo "install-user.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$folder" ] || usage; folder="$1"; shift ;;
  esac
done
if [ "$purge" = 1 ] && [ "$uninstall" = 0 ]; then
  echo "install-user.sh: --purge goes with --uninstall" >&2
  exit 2
fi

data_home="${XDG_DATA_HOME:-}"
# A relative XDG_DATA_HOME is not valid and is ignored.
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
config_home="${XDG_CONFIG_HOME:-}"
case "$config_home" in /*) ;; *) config_home="$HOME/.config" ;; esac

[ -n "$folder" ] || folder="$data_home/Quorix"
case "$folder" in /*) ;; *) folder="$PWD/$folder" ;; esac
folder="${folder%/}"
case "$folder" in *$'\n'*|*$'\r'*)
  echo "install-user.sh: the program folder's name may not hold a line break" >&2
  exit 2 ;;
esac

desktop_id=quorix
entry="$data_home/applications/$desktop_id.desktop"
icons="$data_home/icons/hicolor"
manifest="$folder/.quorix-files"

# The program path as one argument of a desktop entry's Exec line: in double
# quotes with " ` $ \ escaped, % doubled, then backslashes escaped once more
# for the file format. Quorix writes its autostart entry the same way.
exec_argument() {
  local s="$1"
  s="${s//\\/\\\\}"
  s="${s//\"/\\\"}"
  s="${s//\`/\\\`}"
  s="${s//\$/\\\$}"
  s="${s//%/%%}"
  s="\"$s\""
  s="${s//\\/\\\\}"
  printf '%s' "$s"
}

refresh_desktop() {
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data_home/applications" 2>/dev/null || true
  fi
  if command -v gtk-update-icon-cache >/dev/null && [ -f "$icons/index.theme" ]; then
    gtk-update-icon-cache -q -t "$icons" 2>/dev/null || true
  fi
}

if [ "$uninstall" = 1 ]; then
  if [ ! -f "$manifest" ]; then
    echo "install-user.sh: no Quorix installed in $folder (no .quorix-files)" >&2
    exit 1
  fi
  if [ "$purge" = 1 ]; then
    rm -rf -- "$folder"
  else
    # Exactly the files the install put there; settings, logs and data stay.
    while IFS= read -r rel; do
      case "$rel" in ""|/*|../*|*/../*|..) continue ;; esac
      rm -f -- "$folder/$rel"
    done <"$manifest"
    rm -f -- "$manifest"
    find "$folder" -mindepth 1 -depth -type d -empty -delete 2>/dev/null || true
    rmdir -- "$folder" 2>/dev/null || true
  fi
  rm -f -- "$entry"
  find "$icons" -path "*/apps/$desktop_id.*" -delete 2>/dev/null || true
  find "$icons" -mindepth 1 -depth -type d -empty -delete 2>/dev/null || true
  # An autostart entry that starts this copy would start nothing now.
  autostart="$config_home/autostart/Quorix.desktop"
  if [ -f "$autostart" ] && grep -qxF "Exec=$(exec_argument "$folder/Quorix")" "$autostart"; then
    rm -f -- "$autostart"
  fi
  refresh_desktop
  if [ -d "$folder" ]; then
    echo "Quorix removed; your settings and logs are still in $folder"
  else
    echo "Quorix removed."
  fi
  exit 0
fi

if [ "$build" = 1 ]; then
  "$source_dir/scripts/install-deps.sh"
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_BENCH=OFF
  fi
  cmake --build "$build_dir"
fi
if [ ! -f "$build_dir/cmake_install.cmake" ]; then
  echo "install-user.sh: $build_dir is not a Quorix build folder" >&2
  exit 1
fi

mkdir -p -- "$folder"
previous_files=""
[ -f "$manifest" ] && previous_files="$(cat "$manifest")"
cmake --install "$build_dir" --prefix "$folder"
# Program files an older version shipped and this one no longer does.
if [ -n "$previous_files" ]; then
  while IFS= read -r rel; do
    case "$rel" in ""|/*|../*|*/../*|..) continue ;; esac
    grep -qxF -- "$rel" "$manifest" || rm -f -- "$folder/$rel"
  done <<<"$previous_files"
fi

mkdir -p -- "$data_home/applications" "$icons"
cp -R -- "$folder/desktop/icons/hicolor/." "$icons/"
exec_line="$(exec_argument "$folder/Quorix")"
template="$(cat "$folder/desktop/$desktop_id.desktop.in")"
printf '%s\n' "${template//@QUORIX_EXEC@/"$exec_line"}" >"$entry.new"
mv -f -- "$entry.new" "$entry"
refresh_desktop
echo "Quorix installed in $folder; start it from the application menu (Quorix来电显示)."
