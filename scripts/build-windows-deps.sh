#!/usr/bin/env bash
# Builds the libraries that the Windows build needs and that no Debian package carries built for
# MinGW-w64: OpenSSL's libcrypto and ICU (common, i18n and the data), both static, from Debian's
# source packages of the releases the Linux build uses (libssl-dev, libicu-dev): ICU of the same
# upstream version, so that both builds sort alike and write the same index orders, and OpenSSL of
# the same series. The Debian version installed here is taken when the mirror still offers its
# source, else the newest one of the same upstream version (ICU) or series (OpenSSL). The sources
# come from the Debian mirrors this machine already uses, through a deb-src list of apt's own (the
# machine's apt setup is left alone), checked by apt against Debian's archive keyring.
#
# Each library goes to a folder of its own, named by its upstream version or series, under
# ${XDG_CACHE_HOME:-~/.cache}/hintfolio/mingw-deps, with the Debian version built in its file
# DEBIAN-VERSION; one already built is not built again.
#
# Usage: scripts/build-windows-deps.sh          build what is missing, print nothing else at the end
#        scripts/build-windows-deps.sh --prefix print the folders (CMake list) for HF_WINDOWS_PREFIX
set -euo pipefail

triple=x86_64-w64-mingw32
cache=${XDG_CACHE_HOME:-$HOME/.cache}/hintfolio/mingw-deps
jobs=$(nproc)

version_of() { dpkg-query -W -f='${Version}' "$1"; }
ssl_version=$(version_of libssl-dev)
icu_version=$(version_of libicu-dev)
ssl_series=$(echo "$ssl_version" | cut -d. -f1,2)   # 3.0.19-1~deb12u2 -> 3.0
icu_series=${icu_version%%-*}                       # 72.1-3+deb12u1 -> 72.1
ssl_prefix=$cache/openssl-$ssl_series
icu_prefix=$cache/icu-$icu_series

if [ "${1:-}" = --prefix ]; then
  echo "$ssl_prefix;$icu_prefix"
  exit 0
fi

if [ -f "$ssl_prefix/.done" ] && [ -f "$icu_prefix/.done" ]; then
  exit 0
fi

log() { echo "build-windows-deps: $*"; }

# apt with a source list of its own: a deb-src line for every Debian suite the machine takes its
# packages from, signed by the Debian archive keyring.
aptdir=$cache/apt
mkdir -p "$aptdir/lists/partial"
apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' 'Target-Of: deb' 'Origin: Debian' \
  | sort -u \
  | sed 's|^|deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] |' >"$aptdir/sources.list"
if [ ! -s "$aptdir/sources.list" ]; then
  echo "build-windows-deps: apt takes no packages from a Debian mirror here" >&2
  exit 1
fi
apt_private=(-o "Dir::Etc::SourceList=$aptdir/sources.list" -o "Dir::Etc::SourceParts=$aptdir/none"
             -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
             -o "APT::Sandbox::User=root")

log "reading the Debian source lists"
apt-get "${apt_private[@]}" update -qq

# fetch_source PACKAGE INSTALLED SERIES DIR: unpacks in DIR Debian's source package (with Debian's
# patches) of version INSTALLED, or else of the newest version of SERIES that a mirror serves (a
# mirror's lists may name a version whose files are not there yet); prints the version.
fetch_source() {
  local package=$1 installed=$2 series=$3 dir=$4 offered candidates version
  offered=$(apt-cache "${apt_private[@]}" showsrc --only-source "$package" | sed -n 's/^Version: //p' |
              sort -u)
  candidates=$( (echo "$offered" | grep -xF "$installed"
                 echo "$offered" | grep "^${series//./\\.}[.-]" | sort -rV) | awk '!seen[$0]++' || true)
  mkdir -p "$dir"
  for version in $candidates; do
    log "fetching the source of $package $version" >&2
    if (cd "$dir" && apt-get "${apt_private[@]}" source -qq --only-source "$package=$version" \
          >/dev/null 2>"$dir/fetch.log"); then
      echo "$version"
      return 0
    fi
    rm -rf "${dir:?}"/*
  done
  echo "build-windows-deps: no Debian mirror here serves the source of $package $series" \
       "(offered: $(echo $offered))" >&2
  return 1
}

if [ ! -f "$ssl_prefix/.done" ]; then
  work=$(mktemp -d)
  version=$(fetch_source openssl "$ssl_version" "$ssl_series" "$work")
  log "building libcrypto $version for $triple"
  rm -rf "$ssl_prefix"
  (cd "$work"/openssl-*/ &&
     ./Configure mingw64 --cross-compile-prefix=$triple- no-shared no-tests no-module no-engine \
       --prefix="$ssl_prefix" --libdir=lib --openssldir="$ssl_prefix/ssl" >"$work/configure.log" &&
     make -j "$jobs" build_libs >"$work/build.log" 2>&1 &&
     make install_dev >"$work/install.log") ||
    { echo "build-windows-deps: building OpenSSL failed; logs in $work" >&2; exit 1; }
  echo "$version" >"$ssl_prefix/DEBIAN-VERSION"
  touch "$ssl_prefix/.done"
  rm -rf "$work"
fi

if [ ! -f "$icu_prefix/.done" ]; then
  work=$(mktemp -d)
  version=$(fetch_source icu "$icu_version" "$icu_series" "$work")
  source_dir=$(echo "$work"/icu-*/source)
  # A cross build of ICU takes its tools (and the data they package) from a build of the same
  # source for this machine.
  log "building ICU $version for this machine (tools for the cross build)"
  mkdir -p "$work/native"
  (cd "$work/native" &&
     "$source_dir/configure" --disable-tests --disable-samples --disable-extras \
       >"$work/native-configure.log" &&
     make -j "$jobs" >"$work/native-build.log" 2>&1) ||
    { echo "build-windows-deps: building ICU for this machine failed; logs in $work" >&2; exit 1; }
  log "building ICU $version for $triple"
  rm -rf "$icu_prefix"
  # ICU's install puts a copy of the static data library in bin/, which a build without tools
  # does not make.
  mkdir -p "$work/cross" "$icu_prefix/bin"
  (cd "$work/cross" &&
     CC=$triple-gcc-posix CXX=$triple-g++-posix "$source_dir/configure" --host=$triple \
       --with-cross-build="$work/native" --enable-static --disable-shared \
       --with-data-packaging=static --disable-tests --disable-samples --disable-extras \
       --disable-tools --prefix="$icu_prefix" >"$work/cross-configure.log" &&
     make -j "$jobs" >"$work/cross-build.log" 2>&1 &&
     make install >"$work/cross-install.log") ||
    { echo "build-windows-deps: building ICU for $triple failed; logs in $work" >&2; exit 1; }
  echo "$version" >"$icu_prefix/DEBIAN-VERSION"
  touch "$icu_prefix/.done"
  rm -rf "$work"
fi
