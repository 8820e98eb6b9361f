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

# number_value OPTION VALUE MIN MAX: prints VALUE as a plain decimal number
# when it is a whole number from MIN to MAX (leading zeros are read as
# decimal: "007" is 7, "00" is 0); otherwise ends the script with its usage
# line and status 2. Use it as `n=$(number_value --frames "$2" 1 10000)`.
number_value() {
  local option=$1 value=$2 min=$3 max=$4
  # More than 18 digits would overflow the shell's arithmetic: out of range anyway.
  if ! [[ $value =~ ^[0-9]+$ ]] || ((${#value} > 18)) || ((10#$value < min || 10#$value > max)); then
    echo "$usage ($option takes a whole number from $min to $max, not '$value')" >&2
    exit 2
  fi
  printf '%d' $((10#$value))
}
