# Shared by the whole-process benchmarks: timing one command into a file of
# rounds, and the medians and per-round ratios of two such files.
# Source it after setting WORK (a scratch folder).

# timed_round FILE CMD...: runs CMD and appends "wall cpu peak_kb" to FILE.
timed_round() {
  local file=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/t" "$@" >/dev/null 2>"$WORK/err" || {
    echo "failed: $* : $(tail -n 1 "$WORK/err")" >&2
    return 1
  }
  read -r secs user sys kb <"$WORK/t"
  echo "$secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kb" >>"$file"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# summary LABEL FILE: the medians of a file of rounds.
summary() {
  printf '%-34s median %6.2f s wall %6.2f s CPU %6d MB peak RSS\n' "$1" \
    "$(cut -d' ' -f1 "$2" | median)" "$(cut -d' ' -f2 "$2" | median)" \
    $(($(cut -d' ' -f3 "$2" | median | cut -d. -f1) / 1024))
}

# ratio LABEL BASE OTHER: OTHER / BASE round by round (the two were run
# alternately), the median of those ratios.
ratio() {
  paste -d' ' "$2" "$3" | awk '{ print $4 / $1, $5 / $2 }' >"$WORK/ratios"
  printf '%s, per round pair: median %.3f wall, %.3f CPU\n' "$1" \
    "$(cut -d' ' -f1 "$WORK/ratios" | median)" "$(cut -d' ' -f2 "$WORK/ratios" | median)"
}
