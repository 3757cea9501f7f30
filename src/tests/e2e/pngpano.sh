#!/usr/bin/env bash
# A PNG far larger than the budget would allow whole, of 30000 x 20000
# pixels: shown fitted from pixels reduced as its rows come, within the
# budget, and decoded again at a zoom with as many pixels as the budget
# allows. Its interlaced twin is decoded whole, so it is refused.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3
memory_own

P=$E2E_TMP/pics
mkdir -p "$P"
MK=$(dirname "$0")/mkpng.py
python3 "$MK" "$P/pano.png" 30000 20000
python3 "$MK" "$P/woven.png" 30000 20000 --interlaced
# the budget: the smaller of 1 GiB and an eighth of the memory
budget_kb=$(awk '/^MemTotal:/ {m = int($2 / 8); print (m < 1048576 ? m : 1048576)}' /proc/meminfo)
title_has() { case "$(window_title "$WID")" in $2) return 0 ;; esac; return 1; }
# the window's pixel at X,Y near R,G,B
pixel_is() { near "$(pixel "$(shot px)" "$1" "$2")" "$3"; }

home_new
viewer_start "$E2E_TMP/v" "$P/pano.png"
WID=$(window_wait) || { not_ok "a window opens"; e2e_done; }
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
# the decode inflates 1.8 GB of rows: slow in the sanitizers' build
check "fitted, titled with its own size" until_true 120 title_has "$WID" "Vimago - pano.png (30000 x 20000) [0-9]%"
read -r ww wh < <(window_size "$WID" | tr x ' ')
# the centre of band B (of 30 across) in quarter Q (of 4 down) of the fitted picture
fit_w=$(awk -v w="$ww" -v h="$wh" 'BEGIN { r = w / 30000; if (h / 20000 < r) r = h / 20000; print int(30000 * r) }')
fit_h=$((fit_w * 2 / 3))
at() { echo $(( (ww - fit_w) / 2 + fit_w * (2 * $1 + 1) / 60 )) $(( (wh - fit_h) / 2 + fit_h * (2 * $2 + 1) / 8 )); }
check "the window shows its bands" until_true 30 pixel_is $(at 0 2) 220,60,40
s=$(shot fit)
check "its second band is green" near "$(pixel "$s" $(at 1 2))" 40,200,80
check "its second quarter is blue and yellow" near "$(pixel "$s" $(at 0 1))" 30,90,230
check "and yellow" near "$(pixel "$s" $(at 29 1))" 240,220,40
fit_kb=$(peak_kb)
echo "# fitted: peak ${fit_kb} KiB (budget ${budget_kb} KiB)"
check "the fitted picture's peak memory is far within the budget" test "$fit_kb" -lt $((budget_kb / 2))
check "it was reduced, not refused" not grep -q "Refused '$P/pano.png'" "$E2E_TMP/v.err"

xdotool key --clearmodifiers ctrl+0
check "ctrl+0 shows 100 %" until_true 20 title_has "$WID" "Vimago - pano.png (30000 x 20000) 100%"
check "decoded again with more pixels" until_true 120 grep -q "'$P/pano.png' decoded again at" "$E2E_TMP/v.err"
check "the zoom's pixels pass the budget: the log says so once" \
  test "$(grep -c "'$P/pano.png' is shown from its pixels reduced by" "$E2E_TMP/v.err")" -eq 1
zoom_kb=$(peak_kb)
echo "# at 100 %: peak ${zoom_kb} KiB; $(grep -o "decoded again at.*" "$E2E_TMP/v.err" | tail -n1)"
check "at 100 % the peak memory stays within the budget" test "$zoom_kb" -lt "$budget_kb"
# the window's centre at 100 % is the picture's: a band's colour, not the background
band_at() {
  local c
  c=$(pixel "$(shot px)" "$1" "$2")
  near "$c" 220,60,40 || near "$c" 40,200,80 || near "$c" 30,90,230 || near "$c" 240,220,40
}
check "at 100 % the window shows the picture" until_true 10 band_at $((ww / 2 - 30)) $((wh / 2 - 30))
window_close "$WID"
viewer_exit_wait

home_new
viewer_start "$E2E_TMP/w" "$P/woven.png"
WID=$(window_wait) || { not_ok "a window opens on the interlaced one"; e2e_done; }
check "the interlaced one is refused by what it would take" until_true 20 grep -qF \
  "Refused '$P/woven.png': decoding its 30000 x 20000 pixels would take 2289 MiB, more than the" "$E2E_TMP/w.err"
window_close "$WID"
viewer_exit_wait
rm -f "$P/pano.png" "$P/woven.png"
e2e_done
