#!/usr/bin/env bash
# Makes the release package: builds the filter module (with the flat API's import
# library) and the host program with
# the win32 and win64 presets, installs both builds into one folder and zips it as
# build/package/wavsource-<version>.zip (the version is the project's, from CMake).
# Prints the zip's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

stage=$PWD/build/package/stage
rm -rf "$stage"
for preset in win32 win64; do
  echo "=== building ($preset) ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target wavsource wavsource_import_library wav_push_host >/dev/null
  cmake --install "build/$preset" --prefix "$stage" >/dev/null
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
zip=$PWD/build/package/wavsource-$version.zip
rm -f "$zip"
# CMake's own archiver, so no zip program is needed. The files sit at the zip's top.
(cd "$stage" && cmake -E tar cf "$zip" --format=zip -- *)
echo "=== package ==="
echo "$zip"
