#!/usr/bin/env bash
# Installs what the build, the tests and the examples need, from Debian's
# packages, when any of it is missing. With the argument "fuzz" it also
# installs clang and its fuzzing runtime.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libnetcdf-cxx-legacy-dev libnetcdf-dev libtinyxml-dev netcdf-bin
  libgtest-dev
  # The Python module's tests and the checks that the output opens in the
  # tools people use.
  python3 python3-xarray python3-netcdf4 cdo nco time
  # The CF checker's run on the outputs of the CF option (beside python3,
  # python3-netcdf4 and the units database).
  python3-numpy python3-cftime python3-future python3-packaging libudunits2-0 libudunits2-data
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Not root and no sudo: install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
