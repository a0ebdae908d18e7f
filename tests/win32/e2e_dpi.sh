#!/bin/bash
# The Windows window at 96 and at 192 DPI (under wine, whose DPI is the prefix's LogPixels): the
# same form opens twice, is described from outside with inspect.exe and photographed. At 192
# the Run button is twice as large and twice as far in, the caption's letters twice as tall,
# and at either DPI no control lies over another. The screenshots stay in the build folder as
# e2e_dpi_96.png and e2e_dpi_192.png.
#   e2e_dpi.sh QUILLRUN.EXE INSPECT.EXE        (DISPLAY and WINEPREFIX set by the runner)
set -euo pipefail
QUILLRUN=$1
INSPECT=$2
[ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && command -v wine >/dev/null &&
  command -v convert >/dev/null || exit 77
OUT=$(dirname "$QUILLRUN")
WORK=$(mktemp -d)
KEY='HKCU\Control Panel\Desktop'
restore() {
  wine reg delete "$KEY" /v LogPixels /f >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap restore EXIT
E2E_NAME=e2e_dpi
. "$(dirname "$0")/e2e_lib.sh"

CAPTION="Quillrun e2e dpi"
cat > "$WORK/dpi.ini" <<INI
C:\\windows\\system32\\cmd.exe;;$CAPTION;400;500;10;10
Search;Update Command;Exit after run;Get Command;Run
One line of information.
1;SpaceAfterParam;Text;Name;a value
2;;Dir;Folder;C:\\
3;;List;Level;-1=Fast;-9=Best
INI

for dpi in 96 192; do
  wine reg add "$KEY" /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  wine "$QUILLRUN" "$(win "$WORK/dpi.ini")" >/dev/null 2>&1 &
  id=$(find_window "$CAPTION")
  sleep 1.5
  wine "$INSPECT" "$CAPTION" 2>/dev/null | tr -d '\r' > "$WORK/$dpi.txt"
  import -window root "$OUT/e2e_dpi_$dpi.png"
  close_window "$id"
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "$CAPTION" >/dev/null 2>&1 || break
    sleep 0.1
  done

  # No two shown controls overlap.
  overlaps=$(awk '$1 != "window" && $1 != "client" && $1 != "focus" && $6 == 1 {
      n++; name[n] = $1; l[n] = $2; t[n] = $3; r[n] = $2 + $4; b[n] = $3 + $5 }
    END { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
            if (l[i] < r[j] && l[j] < r[i] && t[i] < b[j] && t[j] < b[i]) printf "%s/%s ", name[i], name[j] }' \
    "$WORK/$dpi.txt")
  [ -z "$overlaps" ] || fail "at $dpi DPI these overlap: $overlaps"

  # The height of the Run button's caption, from the picture: the dark pixels inside the button,
  # its frame left out.
  read -r cx cy < <(sed -n 's/^client //p' "$WORK/$dpi.txt")
  read -r rl rt rw rh < <(awk '$1 == "btnRun" { print $2, $3, $4, $5 }' "$WORK/$dpi.txt")
  inset=$(( rh / 8 ))
  letters=$(convert "$OUT/e2e_dpi_$dpi.png" \
    -crop "$(( rw - 2 * inset ))x$(( rh - 2 * inset ))+$(( cx + rl + inset ))+$(( cy + rt + inset ))" \
    +repage -colorspace gray -threshold 50% -format '%@' info:)
  echo "$dpi DPI: Run at $rl,$rt, ${rw}x$rh; its caption's box ${letters%%+*}"
  eval "run$dpi='$rl $rt $rw $rh' text$dpi=${letters%%+*}"
done

near() { [ $(( $1 - $2 )) -le $3 ] && [ $(( $2 - $1 )) -le $3 ]; }
read -r l1 t1 w1 h1 <<< "$run96"
read -r l2 t2 w2 h2 <<< "$run192"
for pair in "$w2 $(( 2 * w1 ))" "$h2 $(( 2 * h1 ))" "$l2 $(( 2 * l1 ))" "$t2 $(( 2 * t1 ))"; do
  # shellcheck disable=SC2086
  near $pair 4 || fail "the Run button at 192 DPI ($run192) is not twice the one at 96 ($run96)"
done
letters96=${text96#*x} letters192=${text192#*x}
[ $(( 10 * letters192 )) -ge $(( 16 * letters96 )) ] && [ $(( 10 * letters192 )) -le $(( 24 * letters96 )) ] ||
  fail "the caption is $letters96 pixels tall at 96 DPI and $letters192 at 192"
echo "e2e DPI on Windows: the window at 96 and 192 DPI passed"
