#!/usr/bin/env bash
# Places a staged install below its prefix, and takes it away again. Every
# file is replaced atomically: it is copied as a new file beside its
# destination and renamed over it, so a process that has the old file open
# or mapped (a consumer with the producer file loaded, the running service)
# keeps the old one and never sees a half-written file. What an install made
# (files, and folders that did not exist) is listed in the prefix's manifest,
# merged over installs, so that `remove` takes away exactly that.
# Usage: install_tree.sh place STAGE PREFIX   (STAGE holds the files as below PREFIX)
#        install_tree.sh remove PREFIX
set -euo pipefail

manifest_of() { printf '%s/share/orv-gentl-u3v/installed-files' "$1"; }

# make_folders DIR: makes DIR and its missing parents, one by one, and prints
# each folder it made.
make_folders() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for dir in "${missing[@]}"; do
    mkdir "$dir"
    printf 'dir %s\n' "$dir"
  done
}

place() {
  local stage=$1 prefix=$2 manifest rel dest new entries
  manifest=$(manifest_of "$prefix")
  entries=$(cat "$manifest" 2>/dev/null || true)
  while IFS= read -r -d '' rel; do
    rel=${rel#./}
    dest="$prefix/$rel"
    entries+=$'\n'$(make_folders "$(dirname "$dest")")
    new="$dest.orv-new.$$"
    cp -a "$stage/$rel" "$new"
    mv -fT "$new" "$dest"
    entries+=$'\n'"file $dest"
  done < <(cd "$stage" && find . \( -type f -o -type l \) -print0 | sort -z)
  entries+=$'\n'$(make_folders "$(dirname "$manifest")")$'\n'"file $manifest"
  new="$manifest.orv-new.$$"
  # Each entry once, in the order first made.
  printf '%s\n' "$entries" | awk 'NF && !seen[$0]++' >"$new"
  mv -fT "$new" "$manifest"
}

remove() {
  local prefix=$1 manifest entries kind path
  manifest=$(manifest_of "$prefix")
  if [ ! -f "$manifest" ]; then
    echo "$(basename "$0"): nothing to remove below $prefix: $manifest (written by the install) does not exist" >&2
    exit 1
  fi
  entries=$(cat "$manifest")
  while read -r kind path; do
    if [ "$kind" = file ]; then rm -f -- "$path"; fi
  done <<<"$entries"
  # The folders the installs made, deepest first, where nothing else was put in them.
  while IFS= read -r path; do
    rmdir -- "$path" 2>/dev/null || true
  done < <(printf '%s\n' "$entries" | sed -n 's/^dir //p' | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)
}

case "${1:-}" in
  place) (($# == 3)) || { echo "usage: install_tree.sh place STAGE PREFIX" >&2; exit 2; }; place "$2" "$3" ;;
  remove) (($# == 2)) || { echo "usage: install_tree.sh remove PREFIX" >&2; exit 2; }; remove "$2" ;;
  *) echo "usage: install_tree.sh place STAGE PREFIX | remove PREFIX" >&2; exit 2 ;;
esac
