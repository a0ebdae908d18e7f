#!/bin/sh
# Installs the Debian 12 packages Quillrun needs to build, run and test; skips what is there.
# With "test" or "windows": also what cross-builds the Windows program and tests it under wine.
# With "test": also GNU parallel, which the command-line tests hand a batch to, and the
# accessibility bus with its Python client, through which a test reads the window as a screen
# reader does.
set -e
PACKAGES="cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev libfontconfig-dev libgtest-dev libgmock-dev libcxxopts-dev
  fonts-dejavu-core fonts-liberation xvfb xauth xdotool xterm openbox x11-utils imagemagick desktop-file-utils man-db dpkg-dev file"
if [ "${1:-}" = windows ] || [ "${1:-}" = test ]; then
  PACKAGES="$PACKAGES g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest icoutils zip locales"
  # The Windows installer (makensis).
  PACKAGES="$PACKAGES nsis"
fi
if [ "${1:-}" = test ]; then
  PACKAGES="$PACKAGES parallel at-spi2-core python3-pyatspi dbus-daemon"
fi
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
