#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, only when it is missing.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have i686-w64-mingw32-g++-posix || need+=(g++-mingw-w64-i686)
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64)
have i686-w64-mingw32-windres || need+=(binutils-mingw-w64-i686)
# The package test reads both bitnesses' file headers with it.
have x86_64-w64-mingw32-objdump || need+=(binutils-mingw-w64-x86-64)
have wine || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
have ffprobe || need+=(ffmpeg)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The fuzz targets (clang with libFuzzer) and the suite under valgrind memcheck.
have clang++ || need+=(clang)
# The format check of the sources.
have clang-format || need+=(clang-format)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
have valgrind || need+=(valgrind)
# scripts/fetch-speexdsp.sh: apt checks Debian's source package against the archive's
# keyring, and dpkg-source unpacks it.
[ -f /usr/share/keyrings/debian-archive-keyring.gpg ] || need+=(debian-archive-keyring)
have dpkg-source || need+=(dpkg-dev)
# The bindings' tests: Debian's Python (with NumPy, whose arrays the Python
# binding writes without a copy) and Mono, which compiles and runs the C# one.
[ -x /usr/bin/python3 ] || need+=(python3)
/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || need+=(python3-numpy)
have mcs || need+=(mono-mcs)
have mono || need+=(mono-runtime)
# The 32-bit Wine loader runs the i686 builds.
i386=0
dpkg --print-foreign-architectures | grep -qx i386 || i386=1
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)

[ ${#need[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
[ $i386 -eq 1 ] && $sudo dpkg --add-architecture i386
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${need[@]}"
