#!/bin/sh
# Builds the Debian package of the suite (build/release/orvalis_VERSION_ARCH.deb)
# from an optimised build. Install it with: sudo apt install ./build/release/orvalis_*.deb
set -e
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release --target package
ls build/release/orvalis_*.deb
