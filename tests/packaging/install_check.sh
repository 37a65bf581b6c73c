#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the desktop integration
# with the freedesktop and AppStream validators.
#   install_check.sh <cmake> <build-dir> <app-id>
set -euo pipefail
cmake=$1 build=$2 id=$3

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$root" >/dev/null

desktop=$root/share/applications/$id.desktop
metainfo=$root/share/metainfo/$id.metainfo.xml
icon32=$root/share/icons/hicolor/32x32/apps/$id.png
iconsvg=$root/share/icons/hicolor/scalable/apps/$id.svg
[[ -x $root/bin/Navoki ]] || fail "bin/Navoki is not installed"
[[ -x $root/bin/navoki && $(readlink "$root/bin/navoki") == Navoki ]] || fail "bin/navoki does not lead to Navoki"
for f in share/man/man1/Navoki.1.gz share/doc/navoki/changelog.gz; do
  gzip -t "$root/$f" 2>/dev/null || fail "$f is not installed, or not as gzip"
done
[[ -s $root/share/doc/navoki/copyright ]] || fail "share/doc/navoki/copyright is not installed"
# The manual page reads without a warning from man.
warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$root/share/man/man1/Navoki.1.gz" 2>&1 >/dev/null) \
  || fail "man cannot read Navoki.1.gz: $warnings"
[[ -z $warnings ]] || fail "man warns about Navoki.1.gz: $warnings"
for f in "$desktop" "$metainfo" "$icon32" "$iconsvg"; do
  [[ -s $f ]] || fail "${f#"$root"/} is not installed"
done

# The validators report problems as "error:" or "warning:" lines; hints are advice.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
if grep -E 'error:|warning:' <<<"$out"; then fail "desktop-file-validate complained"; fi
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The tree as a whole: the metainfo's launchable names the installed desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

# The entry starts the installed program and names the installed icon.
key() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(key Name) == Navoki ]] || fail "Name is '$(key Name)'"
[[ -n $(key Comment) ]] || fail "no English Comment"
[[ -n $(key 'Comment\[ja\]') ]] || fail "no Japanese Comment"
# A file handed over by a file manager ("Open with") is the book to open.
[[ $(key Exec) == 'Navoki %f' ]] || fail "Exec is '$(key Exec)'"
[[ $(key MimeType) == 'text/plain;' ]] || fail "MimeType is '$(key MimeType)'"
[[ $(key Icon) == "$id" ]] || fail "Icon is '$(key Icon)'"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the metainfo does not launch $id.desktop"

# A PNG's IHDR holds width and height as big-endian 32-bit numbers at bytes 16 and 20.
size=$(od -An -tu1 -j16 -N8 "$icon32" | awk '{print ($1*2^24+$2*2^16+$3*2^8+$4) "x" ($5*2^24+$6*2^16+$7*2^8+$8)}')
[[ $size == 32x32 ]] || fail "the 32x32 icon is $size"
grep -q '<svg' "$iconsvg" || fail "the scalable icon is no SVG"

echo "installed tree under a fresh prefix passes both validators"
