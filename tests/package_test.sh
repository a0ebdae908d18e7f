#!/bin/sh
# Builds the Debian package from the source tree and checks what a user gets from it:
# the file list and modes, the control fields, the desktop entry, the manual page, the icons,
# the copyright and the changelog.
#   package_test.sh <source dir> <work dir> <project version>
set -u
src=$1
work=$2
version=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work"
# A Release build of its own: the test build carries sanitizers that must not be packaged.
if ! sh "$src/packaging/build-deb.sh" "$work/build" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "FAIL: the package did not build" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb="$work/build/quillrun_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: $deb was not made" >&2; ls "$work/build"/*.deb >&2; exit 1; }

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillrun ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
case "$(field Section)" in utils|x11) ;; *) fail "Section is '$(field Section)'" ;; esac
case "$(field Maintainer)" in *"<"*"@example.org>") ;; *) fail "Maintainer is '$(field Maintainer)'" ;; esac
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Computed from the binary, plus the package of the platform plugin that Qt loads at run time
# to open its windows (on Debian 12 that is libqt6gui6 itself).
plugin_package=$(dpkg-query -S '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | sed -n '1s/[:,].*//p')
[ -n "$plugin_package" ] || fail "no installed package holds Qt's xcb platform plugin"
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 $plugin_package; do
  echo "$depends" | tr ',' '\n' | grep -q "^ *$package\( \|$\)" ||
    fail "Depends lacks $package: $depends"
done
case "$depends" in *asan*|*ubsan*) fail "Depends names a sanitizer runtime: $depends" ;; esac

# File list: exactly these files, owned by root, with Debian's modes.
listing=$(dpkg-deb -c "$deb")
expected="./usr/bin/quillrun
./usr/libexec/quillrun/quillrun-wrap
./usr/share/applications/quillrun.desktop
./usr/share/bash-completion/completions/quillrun
./usr/share/doc/quillrun/changelog.gz
./usr/share/doc/quillrun/copyright
./usr/share/icons/hicolor/scalable/apps/quillrun.svg
./usr/share/man/man1/quillrun.1.gz"
for size in 16 22 24 32 48 64 128 256; do
  expected="$expected
./usr/share/icons/hicolor/${size}x${size}/apps/quillrun.png"
done
[ -f "$src/README.md" ] && expected="$expected
./usr/share/doc/quillrun/README.md.gz"
for example in "$src"/examples/*.ini; do
  [ -f "$example" ] && expected="$expected
./usr/share/doc/quillrun/examples/$(basename "$example")"
done
actual=$(echo "$listing" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$(echo "$expected" | sort)
if [ "$actual" != "$expected" ]; then
  fail "the package's files differ from the expected list"
  echo "$expected" >"$work/expected.txt"
  echo "$actual" >"$work/actual.txt"
  diff "$work/expected.txt" "$work/actual.txt" >&2
fi
echo "$listing" | awk '
  $2 != "root/root" { print "not owned by root: " $6 }
  $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "directory mode " $1 ": " $6 }
  $6 ~ /(bin\/quillrun|\/quillrun-wrap)$/ { program = 1 }
  $6 !~ /(bin\/quillrun|\/quillrun-wrap)$/ { program = 0 }
  $1 ~ /^-/ && program && $1 != "-rwxr-xr-x" { print "program mode " $1 ": " $6 }
  $1 ~ /^-/ && !program && $1 != "-rw-r--r--" { print "file mode " $1 ": " $6 }
  $1 !~ /^[-d]/ { print "neither file nor directory: " $6 }' >"$work/modes.txt"
[ -s "$work/modes.txt" ] && fail "$(cat "$work/modes.txt")"

# The installed files themselves.
root="$work/root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"

for program in "$root/usr/bin/quillrun" "$root/usr/libexec/quillrun/quillrun-wrap"; do
  case "$(file -b "$program")" in
    ELF*", stripped"*) ;;
    *) fail "$program is not a stripped ELF file: $(file -b "$program")" ;;
  esac
done

# The installed program answers on its command line without a display; bash can complete it.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quillrun" --version 2>&1)
[ "$out" = "quillrun $version" ] || fail "quillrun --version says: $out"
bash -c ". '$share/bash-completion/completions/quillrun' && complete -p quillrun" >/dev/null 2>&1 ||
  fail "the bash completion file defines no completion for quillrun"

desktop="$share/applications/quillrun.desktop"
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate: $out"
fi
grep -qx 'Exec=quillrun %f' "$desktop" || fail "the desktop entry does not run quillrun %f"
grep -qx 'Icon=quillrun' "$desktop" || fail "the desktop entry's icon is not quillrun"

for size in 16 22 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/quillrun.png"
  case "$(file -b "$png")" in
    "PNG image data, $size x $size,"*) ;;
    *) fail "${size}x${size} icon: $(file -b "$png")" ;;
  esac
done
case "$(file -b "$share/icons/hicolor/scalable/apps/quillrun.svg")" in
  *SVG*) ;; *) fail "the scalable icon is no SVG file" ;;
esac

# The manual page: no groff or man warnings (as lintian runs man), a whatis entry, and
# every keyword of the configuration format explained.
page="$share/man/man1/quillrun.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
lexgrog "$page" >/dev/null 2>&1 || fail "lexgrog finds no NAME section in the manual page"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
for word in Const Text Dir File List FileList CurrDir SpaceAfterParam ExitAfterStart \
    subdirs Quillrun.ini --print --dry-run --list-files --run --check --set --defaults \
    --remembered --jobs --retry-failed \
    EXAMPLE FILES "SEE ALSO"; do
  echo "$text" | grep -qw -- "$word" || fail "the manual page never mentions $word"
done

# Compressed documents carry neither a file name nor a time stamp (gzip -n).
for gz in "$page" "$share/doc/quillrun/changelog.gz" "$share/doc/quillrun/README.md.gz"; do
  [ -f "$gz" ] || continue
  gzip -t "$gz" || fail "$gz is no good gzip file"
  header=$(od -An -tu1 -N8 "$gz" | tr -s ' ')
  case "$header" in
    " 31 139 8 0 0 0 0 0") ;;
    *) fail "$(basename "$gz") has a name or time stamp in its gzip header:$header" ;;
  esac
done
first=$(gzip -dc "$share/doc/quillrun/changelog.gz" | head -n 1)
case "$first" in
  "quillrun ($version) "*) ;;
  *) fail "the changelog's newest entry is not version $version: $first" ;;
esac

copyright="$share/doc/quillrun/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in Debian's machine-readable format"
grep -q '^Copyright: [0-9]' "$copyright" || fail "the copyright file has no Copyright field"
grep -q '^ Permission is hereby granted' "$copyright" || fail "the copyright file lacks the licence text"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $deb" >&2
  exit 1
fi
echo "package checks passed: $deb"
