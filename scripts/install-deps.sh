#!/usr/bin/env bash
# Installs what the build, the tests and the examples need, from Debian's
# packages, when any of it is missing. With the argument "fuzz" it also
# installs clang and its fuzzing runtime; with "format", clang-format.
set -euo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    command -v sudo >/dev/null || { echo "Not root and no sudo: run $*" >&2; exit 1; }
    sudo "$@"
  fi
}

# Installs those of the named packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Whether the package lists know a package of this name.
known_package() {
  apt-cache show "$1" 2>/dev/null | grep -q '^Package:'
}

packages=(
  cmake g++ make pkg-config
  libnetcdf-cxx-legacy-dev libnetcdf-dev libtinyxml-dev netcdf-bin
  libgtest-dev
  # gzip-compressed input is read through zlib.
  zlib1g-dev
  # The netCDF-4 formats' chunks are deflated with libdeflate and written
  # through HDF5 (the library netCDF itself uses).
  libdeflate-dev libhdf5-dev
  # The Python module's tests and the checks that the output opens in the
  # tools people use.
  python3 python3-xarray python3-netcdf4 cdo nco time
  # The CF checker's run on the outputs of the CF option (beside python3,
  # python3-netcdf4 and the units database).
  python3-numpy python3-cftime python3-future python3-packaging libudunits2-0 libudunits2-data
  # convert_many and talvern convert --scheduler on a Dask cluster, and the
  # xarray engine's Dask chunks.
  python3-distributed python3-dask
  # The Python package built and installed by pip from the source tree.
  python3-pip python3-setuptools
)
case "${1:-}" in
  fuzz) packages+=(clang) ;;
  format) packages+=(clang-format) ;;
esac
install_missing "${packages[@]}"

if [ "${1:-}" = fuzz ]; then
  # The fuzzing runtime of the installed clang: the release's unversioned
  # package where it has one, otherwise the one named after clang's major
  # version (releases whose clang carries the runtime itself have neither).
  known_package clang || as_root apt-get update -qq
  if known_package libclang-rt-dev; then
    install_missing libclang-rt-dev
  else
    major=$(clang -dumpversion | cut -d. -f1)
    if known_package "libclang-rt-$major-dev"; then install_missing "libclang-rt-$major-dev"; fi
  fi
fi
