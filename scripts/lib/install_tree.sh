#!/usr/bin/env bash
# Places a staged install below its prefix, and takes it away again. Every
# file is replaced atomically: it is copied as a new file beside its
# destination and renamed over it, so a process that has the old file open
# or mapped (a consumer with the producer file loaded, the running service)
# keeps the old one and never sees a half-written file. What an install made
# (files, and folders that did not exist) is listed in the prefix's manifest,
# merged over installs, so that `remove` takes away exactly that; `record`
# adds what the install made outside the prefix (see scripts/install).
# Usage: install_tree.sh place STAGE PREFIX   (STAGE holds the files as below PREFIX)
#        install_tree.sh record PREFIX ENTRY...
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
  entries=
  # A record that exists but cannot be read is an error, never "no record".
  if [ -e "$manifest" ]; then entries=$(cat "$manifest"); fi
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

# record PREFIX ENTRY...: adds entries to the record (each once).
record() {
  local prefix=$1 manifest new
  shift
  manifest=$(manifest_of "$prefix")
  new="$manifest.orv-new.$$"
  { cat "$manifest"; printf '%s\n' "$@"; } | awk 'NF && !seen[$0]++' >"$new"
  mv -fT "$new" "$manifest"
}

# remove PREFIX: removes the files the record lists and the folders it lists
# that are then empty, deepest first. A folder that holds what the install
# did not put there stays, and so does the record, then listing only the
# folders that stay: once they are empty, running remove again takes them.
remove() {
  local prefix=$1 manifest entries kind path dir entry foreign
  local -A leaving=()
  local kept=() chain=()
  manifest=$(manifest_of "$prefix")
  if [ ! -f "$manifest" ]; then
    echo "$(basename "$0"): nothing to remove below $prefix: $manifest (written by the install) does not exist" >&2
    exit 1
  fi
  entries=$(cat "$manifest")
  while read -r kind path; do
    if [ "$kind" = file ] && [ "$path" != "$manifest" ]; then rm -f -- "$path"; fi
  done <<<"$entries"
  leaving["$manifest"]=1
  while IFS= read -r dir; do
    [ -d "$dir" ] || continue
    foreign=
    while IFS= read -r -d '' entry; do
      if [ -z "${leaving["$entry"]:-}" ]; then foreign=$entry; break; fi
    done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0)
    if [ -n "$foreign" ]; then
      kept+=("$dir")
      if [ -d "$foreign" ] && printf '%s\n' "$entries" | grep -qxF "dir $foreign"; then
        echo "$dir stays: it holds $foreign, which stays"
      else
        echo "$dir stays: it holds $foreign, which the install did not put there"
      fi
    elif [[ "$manifest" == "$dir"/* ]]; then
      # The record's own folders go with the record, at the end.
      leaving["$dir"]=1
      chain+=("$dir")
    else
      rmdir -- "$dir"
      leaving["$dir"]=1
    fi
  done < <(printf '%s\n' "$entries" | sed -n 's/^dir //p' | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)
  if ((${#kept[@]} == 0)); then
    rm -f -- "$manifest"
    for dir in "${chain[@]}"; do rmdir -- "$dir"; done
    echo "removed what the install put below $prefix"
    return
  fi
  # What stays is listed again, so that a later remove finds and takes it.
  printf '%s\n' "${kept[@]/#/dir }" "${chain[@]/#/dir }" "file $manifest" | awk 'NF' >"$manifest.orv-new.$$"
  mv -fT "$manifest.orv-new.$$" "$manifest"
  echo "removed the files the install put below $prefix; its record $manifest stays, listing the folders that" \
    "stay: once they are empty, scripts/install --uninstall --prefix $prefix takes them away"
}

case "${1:-}" in
  place) (($# == 3)) || { echo "usage: install_tree.sh place STAGE PREFIX" >&2; exit 2; }; place "$2" "$3" ;;
  record) (($# >= 3)) || { echo "usage: install_tree.sh record PREFIX ENTRY..." >&2; exit 2; }; shift; record "$@" ;;
  remove) (($# == 2)) || { echo "usage: install_tree.sh remove PREFIX" >&2; exit 2; }; remove "$2" ;;
  *) echo "usage: install_tree.sh place STAGE PREFIX | record PREFIX ENTRY... | remove PREFIX" >&2; exit 2 ;;
esac
