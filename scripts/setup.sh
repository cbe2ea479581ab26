#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, testing and running ZinPlio needs.
# Safe to run repeatedly: it only calls apt-get (and `apt-get update`, once) when
# something is missing. Needs root or passwordless sudo for the install itself.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format git
  # the libFuzzer targets (make fuzz): clang and its fuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-qpa-plugins qt6-translations-l10n
  qcoro-qt6-dev libgl-dev
  # lrelease and its CMake functions (Qt6LinguistTools)
  qt6-tools-dev qt6-l10n-tools
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libyuv-dev
  libpixman-1-dev libsimdjson-dev libsodium-dev libpulse-dev libpipewire-0.3-dev
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-randr0-dev libxcb-composite0-dev
  libxcb-xfixes0-dev libxcb-keysyms1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-xtest0-dev
  libxcb-xinput-dev libxcb-xkb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core
  # the desktop sound theme: the sound that stands in for a refused notification
  sound-theme-freedesktop
  # peers for benchmarks and media checks (GStreamer: the Wayland recording's peer,
  # pipewiresrc ! videorate ! videoconvert ! x264enc ! qtmux)
  ffmpeg hyperfine
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly
  # installing: dpkg-buildflags (make install) and dpkg-parsechangelog, `file`, and the
  # validators of the desktop entry, AppStream metainfo and manual pages the install test
  # runs (make package installs debian/control's build dependencies itself)
  dpkg-dev file desktop-file-utils appstream groff-base
  # the virtual desktop the integration tests and the headless demo run in
  xvfb openbox trayer dunst dbus dbus-x11 pulseaudio pulseaudio-utils sox libsox-fmt-pulse
  xdotool x11-utils x11-xserver-utils wmctrl xterm x11-apps imagemagick
  # the headless Wayland desktop of the Wayland tests: mutter, the ScreenCast portal,
  # PipeWire (with its PulseAudio server), a tray watcher and an animating client
  mutter xdg-desktop-portal xdg-desktop-portal-gnome gsettings-desktop-schemas
  pipewire pipewire-bin pipewire-pulse wireplumber haskell-status-notifier-item-utils
  qt6-wayland weston
  # the headless Plasma desktop of the KDE tests (scripts/kde-desktop.sh): KWin, the KDE
  # portal (ScreenCast, GlobalShortcuts) and the Qt 5 Wayland platform it needs, kded for
  # the tray watcher; wayland-client and Plasma's protocols for the tests' fake input
  kwin-wayland xdg-desktop-portal-kde kded5 qtwayland5 libwayland-dev plasma-wayland-protocols
  # GNOME's custom keyboard shortcuts, which the app offers to add to where no global key
  # reaches it: their settings schemas and the gsettings tool
  gnome-settings-daemon-common libglib2.0-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
