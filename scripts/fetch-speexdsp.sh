#!/usr/bin/env bash
# The resampler's source: Debian's source package speexdsp 1.2.1-1 (bookworm),
# unpacked with Debian's patches applied, of which the build compiles
# libspeexdsp/resample.c alone (resampler/CMakeLists.txt). Fetches it once into a
# cache outside the repository and its builds, so that a clean clone reuses it, and
# prints the path of the unpacked tree. Nothing is committed to the tree and nothing
# fetched is used unchecked:
#   - apt fetches the package with a private state of its own (its sources list,
#     lists and cache in a temporary folder), so the machine's apt sources and lists
#     stay as they are; apt checks the archive's Release signature against Debian's
#     keyring and each file against the signed Sources index;
#   - the .dsc, .orig.tar.gz and .debian.tar.xz must then have the sha256 pinned
#     below before dpkg-source unpacks them;
#   - the files the build uses must have their pinned sha256 each time the tree is
#     handed out (otherwise it is fetched again).
# A good cache is used without touching the network. Runs that race each unpack
# into a folder of their own beside the tree and rename theirs into place.
#   ./scripts/fetch-speexdsp.sh        prints the path of the unpacked source tree
# WS_SPEEXDSP_CACHE names the cache folder (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/wavsource/speexdsp-1.2.1-1); the tree is its
# speexdsp-1.2.1/.
set -euo pipefail

[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }

version=1.2.1-1
upstream=1.2.1
suite=bookworm
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The sha256 of each file of the source package, as its .dsc and Debian's Sources
# index list them.
declare -A package_sha256=(
  [speexdsp_1.2.1-1.dsc]=f3c258d56638cd30a7c1d158355df407a906f3069d70e10e9a6ad9b2c8806b06
  [speexdsp_1.2.1.orig.tar.gz]=8c777343e4a6399569c72abc38a95b24db56882c83dbdb6c6424a5f4aeb54d3d
  [speexdsp_1.2.1-1.debian.tar.xz]=ebf0b8d63d7eb96a31ba30bc2332be21360fd40c9f26e3b5fde995abd2d2e0b1)
# The sha256 of each file of the unpacked tree that the build reads.
declare -A tree_sha256=(
  [COPYING]=2654a4264b2bfe298dedc508748d140111840c315cc8eb646a3a68c13fa75b01
  [libspeexdsp/resample.c]=c28fabfc082d0e7634eb678e2e3a2bc091148bbb8324e3d06669c9a9faf6793a
  [libspeexdsp/resample_sse.h]=350c061b7045107ee288a9964f5bd955ec570e5de4f8ce1faf593b024ae7e52a
  [libspeexdsp/arch.h]=102f6a14a95f8ae0bcfc69270f3a9e3fbba08b63bba688ca524f71e3faa48c23
  [include/speex/speex_resampler.h]=7e439ec0dd30c32216b3ced17135f8992e5aaf53389d3f5996a7d900c453e65f)

cache=${WS_SPEEXDSP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wavsource/speexdsp-$version}
tree=$cache/speexdsp-$upstream

sha256_of() { sha256sum <"$1" | cut -d' ' -f1; }

# Whether DIR holds every file the build reads, each with its pinned sha256.
tree_ok() {
  local file
  for file in "${!tree_sha256[@]}"; do
    [ -f "$1/$file" ] && [ "$(sha256_of "$1/$file")" = "${tree_sha256[$file]}" ] || return 1
  done
}

# dpkg-source (dpkg-dev) unpacks the package, and apt checks the archive against
# Debian's keyring: install them as scripts/install-deps.sh does the rest.
need_tools() {
  local need=()
  command -v dpkg-source >/dev/null 2>&1 || need+=(dpkg-dev)
  [ -f "$keyring" ] || need+=(debian-archive-keyring)
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >&2
  $sudo apt-get install -y -q --no-install-recommends "${need[@]}" >&2
}

# Fetches and unpacks the package in a folder of its own beside the tree, checks
# it, and renames the tree into place.
work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
fetch() {
  local apt_opts file
  need_tools
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  mkdir -p "$work/apt/state/lists/partial" "$work/apt/cache/archives/partial" "$work/package"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main" \
    >"$work/apt/sources.list"
  apt_opts=(-q -o "Dir::State=$work/apt/state" -o "Dir::Cache=$work/apt/cache"
            -o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o Debug::NoLocking=1)
  # As root apt would hand the download to its sandbox user, who cannot write here.
  [ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
  if ! apt-get "${apt_opts[@]}" update --error-on=any >"$work/apt.log" 2>&1 ||
     ! (cd "$work/package" &&
        apt-get "${apt_opts[@]}" source --download-only "speexdsp=$version") >>"$work/apt.log" 2>&1; then
    tail -n 20 "$work/apt.log" >&2
    echo "fetch-speexdsp: apt could not fetch the source package speexdsp=$version" >&2
    return 1
  fi
  for file in "${!package_sha256[@]}"; do
    if [ ! -f "$work/package/$file" ] ||
       [ "$(sha256_of "$work/package/$file")" != "${package_sha256[$file]}" ]; then
      echo "fetch-speexdsp: $file is missing or has the wrong sha256" >&2
      return 1
    fi
  done
  # The .dsc's own signature is the maintainer's, whose key is not on the machine:
  # the checks above stand for it.
  if ! dpkg-source -x "$work/package/speexdsp_$version.dsc" "$work/tree" >"$work/unpack.log" 2>&1; then
    cat "$work/unpack.log" >&2
    echo "fetch-speexdsp: dpkg-source could not unpack speexdsp_$version.dsc" >&2
    return 1
  fi
  if ! tree_ok "$work/tree"; then
    echo "fetch-speexdsp: the unpacked tree does not have the pinned files" >&2
    return 1
  fi
  # Another run may have put its tree in place meanwhile: either is as good.
  mv -T "$work/tree" "$tree" 2>/dev/null || tree_ok "$tree" || {
    echo "fetch-speexdsp: could not put the tree in place at $tree" >&2
    return 1
  }
}

if [ -d "$tree" ] && ! tree_ok "$tree"; then
  echo "fetch-speexdsp: $tree does not have the pinned files: fetching it again" >&2
  rm -rf "$tree"
fi
[ -d "$tree" ] || fetch
echo "$tree"
