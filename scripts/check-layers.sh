#!/usr/bin/env bash
# Fails when a source includes a header of a folder above it. The folders, from
# the bottom: platform <- callid <- calllog <- datasource <- attribution <-
# callerinfo <- shell; the database sits right on platform, and datasource and
# the folders above it may use it; the updater sits on platform alone. Headless
# code never includes a window header (*/ui/); windows may include the folders
# below them. The link order of the per-folder libraries enforces the same for calls.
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

status=0
while IFS= read -r file; do
  folder=${file%%/*}
  [ -n "${allowed[$folder]:-}" ] || continue
  ui=0
  case "$file" in */ui/*|*/main/*) ui=1 ;; esac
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

[ $status -eq 0 ] && echo "check-layers: every include points down"
exit $status
