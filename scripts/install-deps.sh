#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing.
# As root it runs apt-get; otherwise it names the packages and stops.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core desktop-file-utils
  python3
)
# Test-only: a second INI writer that takes the same lock, POSIX ACL tools, and strace,
# which kills a save at a chosen system call and records the calls a power cut is replayed
# from; mkfs.ext4 makes file systems without birth times, and ext4 and xfs images for the
# power-cut replay.
packages+=(crudini acl strace e2fsprogs xfsprogs)
# Test-only: the format and naming checks (scripts/check-format.sh, check-naming.sh).
packages+=(clang-format-14 clang-tidy-14)
# Test-only: bash-completion loads the command line's completion in its test and in the
# installed package's check. The command line's benchmark (bench/cli) also times git
# config, beside crudini.
packages+=(bash-completion git)
# The program sets the X11 startup id through the display connection Qt opened.
packages+=(libxcb1-dev)
# Needed to run the program, not to build it: the Wayland platform plugin (the Debian
# package depends on it too).
packages+=(qt6-wayland)
# Needed to run the program: Qt's own translations, which the open dialog speaks (the
# Debian package depends on it too).
packages+=(qt6-translations-l10n)
# Needed by the tests only: a virtual X display, a private session bus with the
# accessibility bus and the Python reader of its tree (Debian's system python3), a
# headless Wayland compositor, and the Debian package checks.
packages+=(
  xvfb xauth dbus dbus-daemon at-spi2-core python3-pyatspi x11-utils
  weston
  dpkg-dev fakeroot file lintian appstream
)
# Test-only: the Ansible collection's checks. ansible brings ansible-core (ansible-test,
# ansible-doc, ansible-galaxy) and community.general (ini_file, the control) and
# ansible.posix (the JSON output the fleet test reads); openssh-server is the sshd the
# fleet test starts on 127.0.0.1 itself; pylint, pycodestyle, yamllint and voluptuous are
# what ansible/sanity.sh gives ansible-test in place of its PyPI packages.
packages+=(ansible ansible-core openssh-server pylint python3-pycodestyle yamllint python3-voluptuous)
if [ "${KESTRANE_WITH_DISPLAY_TOOLS:-0}" = 1 ]; then
  packages+=(xvfb xauth)
  packages+=(imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Kestrane needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
