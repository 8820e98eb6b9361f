#!/usr/bin/env bash
# Places a staged install below its prefix, and takes it away again. Every
# file is replaced atomically: it is copied as a new file beside its
# destination and renamed over it, so a process that has the old file open
# or mapped (a consumer with the producer file loaded, the running service)
# keeps the old one and never sees a half-written file. What an install made
# (files, and folders that did not exist) is listed in the prefix's manifest,
# merged over installs, so that `remove` takes away exactly that; `record`
# adds what the install made outside the prefix (see scripts/install).
# A new file is made under a name no one can foresee (mktemp: created, never
# opened through a link) and filled without following a link, so that a link
# planted beside a destination never redirects what is written (root runs this).
# Usage: install_tree.sh place STAGE PREFIX   (STAGE holds the files as below PREFIX)
#        install_tree.sh record PREFIX ENTRY...
#        install_tree.sh check PREFIX   (the record's files and folders are the install's own)
#        install_tree.sh remove PREFIX
set -euo pipefail

manifest_of() { printf '%s/share/orv-gentl-u3v/installed-files' "$1"; }

# The new file being made, taken away when the script stops before its rename.
pending=
# The private folder of a record being written (see replace_with_input).
draft=
trap '[ -z "$pending" ] || rm -f -- "$pending"; [ -z "$draft" ] || rm -rf -- "$draft"' EXIT

# new_beside DEST: makes an empty file of a fresh name beside DEST and prints its name.
new_beside() { mktemp -- "$1.orv-new.XXXXXX"; }

# put_file SOURCE DEST: replaces DEST by a copy of SOURCE. The fresh name
# beside DEST is replaced by the copy (a new file, made without following a
# link: cp removes the name first), never written through, and then renamed
# over DEST.
put_file() {
  pending=$(new_beside "$2")
  cp -a --no-dereference --remove-destination -- "$1" "$pending"
  mv -fT -- "$pending" "$2"
  pending=
}

# replace_with_input DEST: replaces DEST by a new file holding standard input
# (readable by all, as the record always was). The input is written into a
# folder of the script's own first (mktemp -d: mode 0700), since a redirect
# into the name beside DEST would follow a link put there in its stead.
replace_with_input() {
  draft=$(mktemp -d)
  cat >"$draft/new"
  chmod 0644 -- "$draft/new"
  put_file "$draft/new" "$1"
  rm -rf -- "$draft"
  draft=
}

# owned_entry_problem PREFIX KIND PATH: prints why a file or folder the
# record lists is not the install's to remove (nothing when it is). Files lie
# below the prefix once every link on the way is resolved (a listed link
# itself is removed, not what it names); folders lie below it or are the
# prefix and the folders above it, which an install makes when missing.
owned_entry_problem() {
  local prefix=$1 kind=$2 path=$3 resolved name
  case "$path" in
    /*) ;;
    *) echo "it is not an absolute path"; return ;;
  esac
  if [ "$kind" = file ]; then
    name=$(basename -- "$path")
    if [ "$name" = . ] || [ "$name" = .. ]; then echo "it names no file"; return; fi
    resolved=$(realpath -m -- "$(dirname -- "$path")")/$name
    resolved=${resolved#/}
    resolved=/$resolved
    [[ "$resolved" == "$prefix"/* ]] || echo "it resolves to $resolved, which is not below $prefix"
  else
    resolved=$(realpath -m -- "$path")
    [ "$resolved" != / ] || { echo "it is the root folder"; return; }
    [[ "$resolved" == "$prefix" || "$resolved" == "$prefix"/* || "$prefix" == "$resolved"/* ]] ||
      echo "it resolves to $resolved, which is neither below $prefix nor one of the folders above it"
  fi
}

# check PREFIX: ends with status 1 and one line when the record lists a file
# or folder that is not the install's own (someone changed the record).
check() {
  local prefix manifest kind path problem
  prefix=$(realpath -m -- "$1")
  manifest=$(manifest_of "$prefix")
  [ -f "$manifest" ] || return 0
  while read -r kind path; do
    case "$kind" in file|dir) ;; *) continue ;; esac
    problem=$(owned_entry_problem "$prefix" "$kind" "$path")
    if [ -n "$problem" ]; then
      echo "$(basename "$0"): the record $manifest lists '$kind $path', which is not this install's to remove:" \
        "$problem; nothing was changed (someone changed the record: check it, and remove the install's files by hand)" >&2
      exit 1
    fi
  done <"$manifest"
}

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
    put_file "$stage/$rel" "$dest"
    entries+=$'\n'"file $dest"
  done < <(cd "$stage" && find . \( -type f -o -type l \) -print0 | sort -z)
  entries+=$'\n'$(make_folders "$(dirname "$manifest")")$'\n'"file $manifest"
  # Each entry once, in the order first made.
  printf '%s\n' "$entries" | awk 'NF && !seen[$0]++' | replace_with_input "$manifest"
}

# record PREFIX ENTRY...: adds entries to the record (each once), making the
# record when there is none yet (the folders an install claims before its build).
record() {
  local prefix=$1 manifest
  shift
  manifest=$(manifest_of "$prefix")
  { if [ -e "$manifest" ] || [ -L "$manifest" ]; then cat "$manifest"; fi; printf '%s\n' "$@"; } |
    awk 'NF && !seen[$0]++' | replace_with_input "$manifest"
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
  check "$prefix"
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
      if [ -d "$foreign" ] && grep -qxF -- "dir $foreign" <<<"$entries"; then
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
  printf '%s\n' "${kept[@]/#/dir }" "${chain[@]/#/dir }" "file $manifest" | awk 'NF' | replace_with_input "$manifest"
  echo "removed the files the install put below $prefix; its record $manifest stays, listing the folders that" \
    "stay: once they are empty, scripts/install --uninstall --prefix $prefix takes them away"
}

case "${1:-}" in
  place) (($# == 3)) || { echo "usage: install_tree.sh place STAGE PREFIX" >&2; exit 2; }; place "$2" "$3" ;;
  record) (($# >= 3)) || { echo "usage: install_tree.sh record PREFIX ENTRY..." >&2; exit 2; }; shift; record "$@" ;;
  check) (($# == 2)) || { echo "usage: install_tree.sh check PREFIX" >&2; exit 2; }; check "$2" ;;
  remove) (($# == 2)) || { echo "usage: install_tree.sh remove PREFIX" >&2; exit 2; }; remove "$2" ;;
  *) echo "usage: install_tree.sh place STAGE PREFIX | record PREFIX ENTRY... | check PREFIX | remove PREFIX" >&2
     exit 2 ;;
esac
