#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test. Does nothing (in a
# second or two) when all of them are present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ git
  qt6-base-dev qt6-svg-dev libgl-dev libxcb1-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libx265-dev
  libimobiledevice-dev libplist-dev libusbmuxd-dev libusb-1.0-0-dev
  libavahi-client-dev libavahi-glib-dev avahi-daemon avahi-utils dbus iproute2 util-linux
  libssl-dev nlohmann-json3-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg xvfb xauth x11-utils imagemagick openbox xcompmgr trayer xdotool
  clang libclang-rt-14-dev clang-format-16
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

# The udev rule that lets the user at the computer open Apple phones and tablets on USB, which
# mirroring a real device's screen needs. Only where udev runs; a machine without it has no devices.
rule="$(dirname "$0")/../resources/udev/70-rimlo-usb-screen.rules"
installed_rule=/etc/udev/rules.d/70-rimlo-usb-screen.rules
if [ -d /etc/udev/rules.d ] && ! cmp -s "$rule" "$installed_rule"; then
  echo "Installing the udev rule for USB screen capture: $installed_rule"
  $sudo install -m 0644 "$rule" "$installed_rule"
  if command -v udevadm >/dev/null 2>&1; then
    $sudo udevadm control --reload-rules >/dev/null 2>&1 || true
    $sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=05ac >/dev/null 2>&1 || true
  fi
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
