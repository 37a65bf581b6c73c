#!/usr/bin/env bash
# Builds the Debian package, checks its Depends, unpacks it into a fresh root
# and starts the unpacked program under its own Xvfb until its window shows.
#   deb_check.sh <cpack> <build-dir> <app-id>
set -euo pipefail
cpack=$1 build=$2 id=$3

tmp=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$tmp"
"$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
debs=("$tmp"/out/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then fail "cpack wrote no single .deb: ${debs[*]}"; fi
deb=${debs[0]}
echo "built ${deb##*/}"

[[ $(dpkg-deb -f "$deb" Package) == navoki ]] || fail "package name is $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libqt6gui6 libqt6core6 fonts-ipafont-gothic xdg-utils qt6-translations-l10n; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p"
done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/Navoki usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
         usr/share/icons/hicolor/32x32/apps/$id.png usr/share/icons/hicolor/scalable/apps/$id.svg \
         usr/share/doc/navoki/copyright usr/share/doc/navoki/changelog.gz usr/share/man/man1/Navoki.1.gz; do
  [[ -e $root/$f ]] || fail "the package lacks /$f"
done
# The lower-case command and its manual page lead to the real ones.
[[ $(readlink "$root/usr/bin/navoki") == Navoki ]] || fail "/usr/bin/navoki does not lead to Navoki"
[[ $(readlink "$root/usr/share/man/man1/navoki.1.gz") == Navoki.1.gz ]] || fail "navoki.1.gz does not lead to Navoki.1.gz"
# The changelog's latest entry is this version.
changelog_version=$(zcat "$root/usr/share/doc/navoki/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[[ $changelog_version == "$(dpkg-deb -f "$deb" Version)" ]] \
  || fail "the changelog's latest version is $changelog_version, the package's $(dpkg-deb -f "$deb" Version)"

# Debian's package checker: no error and no warning. Informational tags are shown.
lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 \
  || { grep -v 'running with root privileges' "$tmp/lintian.log" >&2; fail "lintian"; }
grep -v 'running with root privileges' "$tmp/lintian.log" || true
echo "lintian: no error or warning"

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
deadline=$((SECONDS + 20))
until [[ -s $tmp/display ]]; do
  ((SECONDS < deadline)) || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
DISPLAY=:$(head -n 1 "$tmp/display")
export DISPLAY

mkdir "$tmp/cwd"
(cd "$tmp/cwd" && exec env QT_QPA_PLATFORM=xcb "$root/usr/bin/Navoki") >"$tmp/navoki.log" 2>&1 &
app_pid=$!

# Wait for the launcher window of this very process to be mapped.
deadline=$((SECONDS + 60))
window=
while [[ -z $window ]]; do
  kill -0 "$app_pid" 2>/dev/null || { cat "$tmp/navoki.log" >&2; fail "the unpacked Navoki ended"; }
  ((SECONDS < deadline)) || { cat "$tmp/navoki.log" >&2; fail "no launcher window within 60 s"; }
  for w in $(xdotool search --onlyvisible --name '^ Ｎａｖｏｋｉ' 2>/dev/null); do
    [[ $(xdotool getwindowpid "$w" 2>/dev/null) == "$app_pid" ]] && window=$w
  done
  [[ -n $window ]] || sleep 0.1
done
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the window is not viewable"
echo "the unpacked Navoki shows its window: $(xdotool getwindowname "$window")"
