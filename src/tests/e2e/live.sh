#!/usr/bin/env bash
# The list while files go and come: Delete and Control+z from relative and
# absolute paths, and the folder changed from outside, each row walked
# with Home and Right as a user would.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1280x800x24
export EINA_LOG_LEVELS=vimago:3

count() { grep -c -- "$1" "$E2E_TMP/v.err"; }
# applied_after N: waits for a change of the folder taken in after the Nth.
applied_after() { count_wait "Folder changes applied" $(($1 + 1)); }
# key K: one of D (Delete), U (Control+z), R (Right), each waited for.
key() {
  local before notices
  before=$(count "Folder changes applied")
  notices=$(count "Notice: ")
  case $1 in
    D) press Delete ;;
    U) press ctrl+z ;;
    R) local was; was=$(shown); press Right
       for i in $(seq 100); do [ "$(shown)" != "$was" ] && break; sleep 0.05; done; return ;;
  esac
  count_wait "Notice: " $((notices + 1)) && applied_after "$before"
}

# --- the table: where it starts | the keys | the change from outside | shown
# then (- for any) | the walk after
T=$E2E_TMP/t
while IFS='|' read -r -u 3 what args keys outside then walk; do
  [ -z "$what" ] && continue
  rm -rf "$T"; mkdir -p "$T/f"
  for n in a b c d e; do convert -size 64x48 xc:gray "$T/f/$n.png"; done
  home_new
  args=${args//@/$T}
  cd "$T"
  # shellcheck disable=SC2086
  viewer_start "$E2E_TMP/v" $args
  cd - >/dev/null
  WID=$(window_wait) || { not_ok "$what: a window opens"; continue; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  first=${args%% *}; first=${first##*/}
  shown_wait "$first" || { not_ok "$what: starts on $first"; stop; continue; }
  for k in $keys; do [ "$k" != - ] && key "$k"; done
  if [ "$outside" != - ]; then
    before=$(count "Folder changes applied")
    (cd "$T/f" && eval "$outside")
    applied_after "$before"
  fi
  [ "$then" != - ] && check "$what: $then shown" shown_wait "$then"
  # shellcheck disable=SC2086
  expect_list "$what: the walk is" $walk
  stop
done 3<<'ROWS'
a folder's file, relative: Delete twice, Control+z twice|./f/b.png|D D U U|-|-|a.png b.png c.png d.png e.png
the same, absolute|@/f/b.png|D D U U|-|-|a.png b.png c.png d.png e.png
one Delete and one undo, relative|f/b.png|D U|-|-|a.png b.png c.png d.png e.png
five Deletes and five undos|./f/a.png|D D D D D U U U U U|-|-|a.png b.png c.png d.png e.png
the put-back file removed from outside|./f/b.png|D U|rm b.png|c.png|a.png c.png d.png e.png
files given, relative: the second deleted and put back|f/a.png ./f/b.png f/c.png|R D U|-|-|a.png b.png c.png
files given, absolute|@/f/a.png @/f/b.png @/f/c.png|R D U|-|-|a.png b.png c.png
files given: the put-back file removed from outside|f/a.png f/b.png f/c.png|R D U|rm b.png|c.png|a.png c.png
every file replaced at once|./f/b.png|-|rm ./*.png; convert -size 64x48 xc:gray A.png|A.png|A.png
every file renamed at once|./f/b.png|-|for n in a b c d e; do mv $n.png x$n.png; done|xb.png|xa.png xb.png xc.png xd.png xe.png
the shown picture renamed|./f/b.png|-|mv b.png z.png|z.png|a.png c.png d.png e.png z.png
ROWS

# --- what the notices say, and where the view goes at once
P=$E2E_TMP/n
mkdir -p "$P"
for n in a b c; do convert -size 64x48 xc:gray "$P/$n.png"; done
home_new
viewer_start "$E2E_TMP/v" "$P/b.png"
WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
shown_wait b.png
key D
check "Delete: the notice names the file" grep -qF "Notice: b.png moved to the trash · Control+z to undo" "$E2E_TMP/v.err"
key U
check "Control+z: the notice names it" grep -qF "Notice: b.png put back from the trash" "$E2E_TMP/v.err"
mv "$P/b.png" "$P/renamed.png"
check "the shown picture renamed from outside is shown under its new name" shown_wait renamed.png
# a link planted in the trash in place of the file trashed stays there
key D
TR=$HOME/.local/share/Trash/files
rm "$TR/renamed.png"; ln -s /etc/passwd "$TR/renamed.png"
press ctrl+z
check "a planted link is not put back, and the notice says so" \
  count_wait "Notice: renamed.png not put back: the trash holds another file in its place" 1
check "nothing came into the folder" not test -e "$P/renamed.png"
check "the link stays in the trash" test -L "$TR/renamed.png"
stop

# --- two hundred files removed at once, the shown one among them: the view
# moves once, to a picture that is there
P=$E2E_TMP/many
mkdir -p "$P"
convert -size 64x48 xc:gray "$P/f_000.png"
for i in $(seq 1 209); do ln "$P/f_000.png" "$P/$(printf 'f_%03d.png' "$i")"; done
home_new
viewer_start "$E2E_TMP/v" "$P/f_005.png"
WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
shown_wait f_005.png
sets=$(count " \* vimago_image_file_set")
before=$(count "Folder changes applied")
(cd "$P" && rm $(seq -f 'f_%03g.png' 5 204))
check "two hundred removed: the first one left after them is shown" shown_wait f_205.png
applied_after "$before"
check_eq "the view moved once" "$(( $(count " \* vimago_image_file_set") - sets ))" 1
check_eq "no removed file was tried" "$(count "Could not load image")" 0
expect_list "two hundred removed: the walk is" f_000.png f_001.png f_002.png f_003.png f_004.png \
  f_205.png f_206.png f_207.png f_208.png f_209.png
stop

e2e_done
