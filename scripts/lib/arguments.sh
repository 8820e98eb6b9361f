# Sourced by the project's scripts: how they read their command line. Each
# script sets `usage` (its one usage line) before it reads its options.

# option_value "$@": prints the value of the option in $1 (the next argument);
# without one, ends the script with its usage line and status 2. Use it as
# `x=$(option_value "$@")`: the failed assignment ends a script run with -e.
option_value() {
  if (($# < 2)) || [ -z "$2" ]; then
    echo "$usage ($1 needs a value)" >&2
    exit 2
  fi
  printf '%s' "$2"
}
