#!/usr/bin/env bash
# The command line: the printing options and a bad option end at once with
# status 1, having made none of the program's directories and opened no
# window (there is no display to open one on).
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
unset DISPLAY

run_opt() {
  home_new
  "$VIMAGO" "$@" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
  STATUS=$?
}

declare -A expect=(
  [-h]="vimago [options] [filename]"
  [--help]="Simple image viewer written with Enlightenment Foundation Libraries."
  [-V]="0.0.1"
  [--version]="0.0.1"
  [-C]="Vimago developers"
  [--copyright]="Vimago developers"
  [-L]="BSD 2-Clause License"
  [--license]="BSD 2-Clause License"
)
for opt in "${!expect[@]}"; do
  run_opt "$opt"
  check_eq "$opt exits with 1" "$STATUS" 1
  check "$opt prints '${expect[$opt]}'" grep -qF -- "${expect[$opt]}" "$E2E_TMP/out"
  check "$opt makes no directory" test ! -e "$HOME/.config/vimago"
done

run_opt --help
for text in "-f, --fullscreen" "Go into the fullscreen mode from start." "show this message." "CATEGORY"; do
  check "--help lists '$text'" grep -qF -- "$text" "$E2E_TMP/out"
done

for bad in --bogus -x; do
  run_opt "$bad" some.png
  check_eq "$bad exits with 1" "$STATUS" 1
  check "$bad logs the parse error" grep -qF "Could not parse command line options." "$E2E_TMP/err"
  check "$bad makes no directory" test ! -e "$HOME/.config/vimago"
done

e2e_done
