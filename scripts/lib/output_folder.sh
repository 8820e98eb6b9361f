# Sourced by the project's scripts: where a script puts what it makes for the
# user, without ever removing what it did not make.

# output_folder DIR: prints the folder to write into. DIR is the caller's
# (relative to the current folder) and is made when missing; when it already
# holds files, they stay, and a new subfolder of it (DIR/run-N) is made and
# printed instead (said on stderr). A DIR that names a file, or that cannot
# be made or written, fails with status 2 and the script's usage line (its
# `usage`) naming the reason, so a script checks it before any other work.
output_folder() {
  local dir=$1 n=1 failure
  case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
  # One spelling ("/", "pictures/" and "a/../pictures" too): no "//" in what is printed.
  dir=$(realpath -m -- "$dir")
  # The root folder holds the system's own folders: a run-N of pictures there
  # (made by root before the build) is never what was meant.
  if [ "$dir" = / ]; then
    echo "$usage (--out / would put the pictures into the root folder: name a folder of their own)" >&2
    return 2
  fi
  if [ -e "$dir" ] && [ ! -d "$dir" ]; then
    echo "$usage ($dir is a file, not a folder)" >&2
    return 2
  fi
  if ! failure=$(mkdir -p -- "$dir" 2>&1); then
    echo "$usage (the folder $dir cannot be made: ${failure##*: })" >&2
    return 2
  fi
  if [ ! -w "$dir" ] || [ ! -x "$dir" ]; then
    echo "$usage (the folder $dir cannot be written)" >&2
    return 2
  fi
  if [ -z "$(ls -A "$dir")" ]; then
    printf '%s\n' "$dir"
    return 0
  fi
  # mkdir without -p claims a name no other run holds.
  until mkdir "${dir%/}/run-$n" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt 10000 ]; then
      echo "$usage (cannot make a new folder in $dir)" >&2
      return 2
    fi
  done
  echo "$dir already holds files, which stay: writing into ${dir%/}/run-$n" >&2
  printf '%s\n' "${dir%/}/run-$n"
}
