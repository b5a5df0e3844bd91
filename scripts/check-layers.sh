#!/usr/bin/env bash
# Fails when a source includes a header of a folder above it. The folders, from
# the bottom: platform <- callid <- calllog <- datasource <- attribution <-
# callerinfo <- shell; the database sits right on platform, and datasource and
# the folders above it may use it; the updater sits on platform alone. Headless
# code never includes a window header (*/ui/); windows may include the folders
# below them. The link order of the per-folder libraries enforces the same for calls.
# Headless code opens no message box either: it returns what went wrong and
# the window shows it, so it never includes platform/MessageBox.h.
set -euo pipefail
cd "$(dirname "$0")/../src"

order=(platform callid calllog datasource attribution callerinfo shell)
declare -A allowed
for i in "${!order[@]}"; do
  allowed[${order[$i]}]="${order[*]:0:$((i + 1))}"
done
allowed[database]="platform database"
for folder in datasource attribution callerinfo shell; do
  allowed[$folder]+=" database"
done
allowed[updater]="platform updater"

# The headless files that may include the box header: the seam's own
# implementation. A file on the list that no longer includes it is reported.
box_files=(
  platform/MessageBox.cpp
)
box_header="platform/MessageBox.h"
declare -A box_allowed
for file in "${box_files[@]}"; do
  box_allowed[$file]=1
done

status=0
while IFS= read -r file; do
  folder=${file%%/*}
  ui=0
  case "$file" in */ui/*|*/main/*) ui=1 ;; esac
  if [ $ui -eq 0 ] && [ -z "${box_allowed[$file]:-}" ] && grep -q "^#include \"$box_header\"" "$file"; then
    echo "headless code opens message boxes: $file includes $box_header (return the failure instead)" >&2
    status=1
  fi
  [ -n "${allowed[$folder]:-}" ] || continue
  while IFS= read -r inc; do
    target=${inc%%/*}
    [ -n "${allowed[$target]:-}" ] || continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "wrong way: $file includes $inc" >&2
      status=1
    elif [ $ui -eq 0 ] && [[ "$inc" == */ui/* ]]; then
      echo "headless code includes a window: $file includes $inc" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)

for file in "${box_files[@]}"; do
  if [ ! -f "$file" ] || ! grep -q "^#include \"$box_header\"" "$file"; then
    echo "$file no longer includes $box_header: take it off the list in $(basename "$0")" >&2
    status=1
  fi
done

[ $status -eq 0 ] && echo "check-layers: every include points down"
exit $status
