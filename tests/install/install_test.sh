#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and checks what lands there;
# builds the example consumer against that prefix (CMake and pkg-config)
# and once with tarvex as its subproject; then builds the Debian package,
# has lintian check it, installs it, runs it and removes it again.
#
#   tests/install/install_test.sh [BUILD_DIR]
#
# BUILD_DIR is a configured and built tree (default: build/default under the
# source root); `cmake --workflow --preset package` makes the one CI uses.
# The package is built with cpack and dpkg-deb and checked by lintian (its
# hardening only on a build with Debian's flags, TARVEX_DPKG_BUILDFLAGS),
# and installed only as root; what cannot run is skipped with a message.
# Exits non-zero if any check fails.
set -u

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
if [[ ! -d $build ]]; then
  echo "install test: no build directory '$build'" >&2
  exit 2
fi
build=$(cd "$build" && pwd)

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "PASS: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
skip() { skipped=$((skipped + 1)); echo "SKIP: $1"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-install.XXXXXX")
package_installed=0
cleanup() {
  if ((package_installed)); then dpkg -r tarvex >/dev/null 2>&1; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

finish() {
  local extra=""
  ((skipped)) && extra=", $skipped skipped"
  echo "install test: $passed passed, $failed failed$extra"
  ((failed == 0))
  exit $?
}

# Runs a tarvex binary and leaves its stdout, stderr and status in
# $out_file, $err_file and $status.
out_file=$scratch/stdout
err_file=$scratch/stderr
status=0
run() {
  "$@" >"$out_file" 2>"$err_file"
  status=$?
}

# The usage text is the first line of -h, the status is 1 (as on every
# path) and nothing goes to standard error.
check_help() {  # check_help BINARY LABEL
  run "$1" -h
  if [[ $(head -n 1 "$out_file") == "tarvex $version" && $status -eq 1 &&
        ! -s $err_file ]] && grep -q '^Usage: tarvex -\[dpmh\]' "$out_file"; then
    pass "$2: -h prints the usage text, status 1"
  else
    fail "$2: -h gave status $status, first line '$(head -n 1 "$out_file")'," \
      "stderr '$(cat "$err_file")'"
  fi
}

# --- Install into a scratch prefix -------------------------------------------

prefix=$scratch/prefix
if cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  pass "cmake --install into a scratch prefix"
else
  fail "cmake --install failed:"
  sed 's/^/  /' "$scratch/install.log"
  finish
fi

# The project's version, as the installed package files state it; every
# other place that shows a version must agree with it.
# (The library directory is lib, or lib/<triplet> under /usr.)
config_version=$(find "$prefix" -path '*/cmake/tarvex/tarvexConfigVersion.cmake')
libdir=$(dirname "$(dirname "$(dirname "$config_version")")")
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$config_version" \
  2>/dev/null)
if [[ $version =~ ^[0-9]+(\.[0-9]+)+$ ]]; then
  pass "${config_version#"$prefix"/} gives version $version"
else
  fail "no tarvexConfigVersion.cmake with a version under $prefix"
  finish
fi

bin=$prefix/bin/tarvex
if [[ -x $bin ]]; then
  pass "bin/tarvex installed and executable"
else
  fail "bin/tarvex missing or not executable"
  finish
fi

check_help "$bin" "installed binary"

# A known diff, byte for byte, with the new file named by its path and as
# standard input (a pipe) by its name /dev/stdin: "-" would name a file.
printf 'abcdef' >"$scratch/known-old"
printf 'abXYZdef' >"$scratch/known-new"
for new_arg in "$scratch/known-new" /dev/stdin; do
  run "$bin" -d "$scratch/known-old" "$new_arg" - < <(printf 'abXYZdef')
  label="diff of 'abcdef' and 'abXYZdef' (${new_arg##*/})"
  if [[ $(cat "$out_file") == 'b:2:a:1:3:XYZ:b:3:' && $status -eq 1 &&
        ! -s $err_file ]]; then
    pass "$label is b:2:a:1:3:XYZ:b:3:"
  else
    fail "$label gave '$(cat "$out_file")'," \
      "status $status, stderr '$(cat "$err_file")'"
  fi
done

# A round trip on binary data: NUL bytes, colons, line breaks, high bytes.
old=$scratch/old.bin
new=$scratch/new.bin
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done >"$old"
cat "$old" "$old" >"$old.2" && mv "$old.2" "$old"
{
  head -c 100 "$old"
  printf 'inserted:\0:\n'
  tail -c +120 "$old" | head -c 300
  printf '\377\000tail'
} >"$new"
diff_file=$scratch/change.diff
run "$bin" -d "$old" "$new" "$diff_file"
diff_ok=0
[[ $status -eq 1 && ! -s $err_file && -s $diff_file ]] && diff_ok=1
run "$bin" -p "$old" "$diff_file" "$scratch/rebuilt.bin"
if ((diff_ok)) && [[ $status -eq 1 && ! -s $err_file ]] &&
   cmp -s "$new" "$scratch/rebuilt.bin" && ! cmp -s "$old" "$new"; then
  pass "diff then patch with the installed binary rebuilds the new file"
else
  fail "round trip: patched output differs from the new file" \
    "(stderr '$(cat "$err_file")')"
fi

# A diff may be kept compressed and read back through a pipe.
if command -v xz >/dev/null; then
  "$bin" -d "$old" "$new" - 2>"$err_file" | xz >"$scratch/change.diff.xz"
  run "$bin" -p "$old" <(xz -dc "$scratch/change.diff.xz") "$scratch/from-xz.bin"
  if [[ $status -eq 1 && ! -s $err_file ]] &&
     cmp -s "$new" "$scratch/from-xz.bin"; then
    pass "a diff piped through xz and read back by process substitution"
  else
    fail "xz round trip: stderr '$(cat "$err_file")'"
  fi
else
  skip "xz not installed: compressed diffs not tried"
fi

# --- Manual page, format document, completion --------------------------------

man=$prefix/share/man/man1/tarvex.1.gz
if [[ -f $man ]] && gzip -t "$man" 2>/dev/null; then
  pass "share/man/man1/tarvex.1.gz installed"
  page=$scratch/tarvex.1
  gzip -dc "$man" >"$page"
  th=$(head -n 1 "$page")
  if [[ $th == ".TH TARVEX 1 "*" \"tarvex $version\" "* ]]; then
    pass "manual page footer names tarvex $version"
  else
    fail "manual page starts '$th', not with the version $version"
  fi
  if command -v groff >/dev/null; then
    lint=$(groff -ww -z -man "$page" 2>&1)
    if [[ $? -eq 0 && -z $lint ]]; then
      pass "groff -ww -z -man finds nothing in the manual page"
    else
      fail "groff -ww -z -man on the manual page:"
      printf '  %s\n' "$lint"
    fi
  else
    skip "groff not installed: manual page not linted"
  fi
  if command -v mandoc >/dev/null; then
    lint=$(mandoc -T lint -W warning "$page" 2>&1)
    if [[ $? -eq 0 && -z $lint ]]; then
      pass "mandoc -T lint -W warning finds nothing in the manual page"
    else
      fail "mandoc -T lint on the manual page:"
      printf '  %s\n' "$lint"
    fi
  fi
else
  fail "share/man/man1/tarvex.1.gz not installed or not gzip data"
fi

doc=$prefix/share/doc/tarvex
if head -n 1 "$doc/copyright" 2>/dev/null | grep -qx \
     'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
   grep -q '^License: Expat$' "$doc/copyright" &&
   grep -q '^ Permission is hereby granted' "$doc/copyright"; then
  pass "share/doc/tarvex/copyright is machine-readable, with the licence text"
else
  fail "share/doc/tarvex/copyright missing or not in the machine-readable format"
fi
if [[ $(gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n 1) == \
      "tarvex ($version) "* ]]; then
  pass "share/doc/tarvex/changelog.gz opens with version $version"
else
  fail "share/doc/tarvex/changelog.gz missing or not for version $version"
fi

if [[ -s $prefix/share/doc/tarvex/format.md ]]; then
  pass "share/doc/tarvex/format.md installed"
else
  fail "share/doc/tarvex/format.md not installed"
fi

completion=$prefix/share/bash-completion/completions/tarvex
if [[ -f $completion ]]; then
  pass "share/bash-completion/completions/tarvex installed"
  # Drive the completion function as bash would, in a clean shell.
  got=$(
    cd "$scratch" && COMPLETION=$completion bash --norc --noprofile -c '
      source "$COMPLETION" || exit 1
      complete -p tarvex >/dev/null || exit 1
      comp() {
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
        _tarvex tarvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        echo "[${COMPREPLY[*]}]"
      }
      comp tarvex ""
      comp tarvex -d known-o
      comp tarvex -d known-old known-new -
      comp tarvex -d known-old known-new out ""
      comp tarvex -h ""
    ' 2>&1
  )
  want=$'[-d -p -m -h]\n[known-old]\n[-]\n[]\n[]'
  if [[ $got == "$want" ]]; then
    pass "completion: switches, then file names and '-', then nothing"
  else
    fail "completion gave:"
    sed "s/^/  /" <<<"$got"
  fi
else
  fail "share/bash-completion/completions/tarvex not installed"
fi

# --- The library, for other projects ----------------------------------------

header=$prefix/include/tarvex/version.h
if grep -qx "#define TARVEX_VERSION \"$version\"" "$header" 2>/dev/null &&
   [[ -f $prefix/include/tarvex/tarvex.h && -f $libdir/libtarvex.a ]]; then
  pass "include/tarvex/ (TARVEX_VERSION $version) and libtarvex.a installed"
else
  fail "headers or library missing, or version.h does not say $version"
fi

consumer_src=$root/examples/consumer
# The public headers must build cleanly under a consumer's strict warnings.
strict="-Wall -Wextra -Wpedantic -Werror"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# Configures, builds and runs the consumer; its one line of output names the
# version it was built against.
check_consumer() {  # check_consumer LABEL BUILD_DIR CMAKE_ARGS...
  local label=$1 dir=$2
  shift 2
  if ! cmake -S "$consumer_src" -B "$dir" "${generator[@]}" \
         -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$strict" "$@" \
         >"$scratch/consumer.log" 2>&1 ||
     ! cmake --build "$dir" >>"$scratch/consumer.log" 2>&1; then
    fail "$label: the consumer does not build:"
    sed 's/^/  /' "$scratch/consumer.log"
    return 1
  fi
  run "$dir/consumer"
  if [[ $status -eq 0 && ! -s $err_file &&
        $(cat "$out_file") == "tarvex $version: "* ]]; then
    pass "$label: the consumer builds and its checks hold"
  else
    fail "$label: the consumer gave status $status, output" \
      "'$(cat "$out_file")', errors '$(cat "$err_file")'"
    return 1
  fi
}

check_consumer "find_package against the prefix" "$scratch/consumer-find" \
  -DCMAKE_PREFIX_PATH="$prefix"

# The version file takes requests for this version and refuses the next
# major one.
probe=$scratch/probe
mkdir -p "$probe"
cat >"$probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(tarvex ${WANT} REQUIRED)
PROBE
next_major=$((${version%%.*} + 1))
if cmake -S "$probe" -B "$probe/same" -DWANT="$version" \
     -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 &&
   ! cmake -S "$probe" -B "$probe/next" -DWANT="$next_major" \
     -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  pass "find_package(tarvex $version) is found, find_package(tarvex $next_major) is not"
else
  fail "tarvexConfigVersion.cmake: version $version or $next_major answered wrongly"
fi

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tarvex)
  pc_version=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion tarvex)
  # shellcheck disable=SC2086 # the flags are separate words
  if [[ $pc_version == "$version" ]] &&
     c++ -std=c++20 $strict -o "$scratch/consumer-pc" "$consumer_src/main.cpp" \
       $flags >"$scratch/pc.log" 2>&1; then
    run "$scratch/consumer-pc"
    if [[ $status -eq 0 && $(cat "$out_file") == "tarvex $version: "* ]]; then
      pass "pkg-config: tarvex $version, the consumer builds with its flags and runs"
    else
      fail "pkg-config: the consumer gave status $status, '$(cat "$err_file")'"
    fi
  else
    fail "pkg-config: version '$pc_version', flags '$flags':"
    sed 's/^/  /' "$scratch/pc.log"
  fi
else
  skip "pkg-config not installed: tarvex.pc not tried"
fi

# As a subproject tarvex needs no GoogleTest (finding it is made an error),
# and builds and installs nothing but the library.
sub=$scratch/consumer-sub
if check_consumer "add_subdirectory" "$sub" -DTARVEX_SOURCE_DIR="$root" \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  cmake --install "$sub" --prefix "$scratch/sub-prefix" >/dev/null 2>&1
  extra=$(find "$sub/tarvex" -type f -perm -u+x; find "$scratch/sub-prefix" \
            -type f 2>/dev/null)
  if [[ -z $extra ]]; then
    pass "add_subdirectory: no program or test of tarvex's built, nothing installed"
  else
    fail "add_subdirectory left behind:"
    sed 's/^/  /' <<<"$extra"
  fi
fi

# --- Debian package ----------------------------------------------------------

for tool in cpack dpkg dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    skip "$tool not found: Debian package not built"
    finish
  fi
done
if [[ ! -f $build/CPackConfig.cmake ]]; then
  fail "no CPackConfig.cmake in $build"
  finish
fi

pkgdir=$scratch/package
if (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$pkgdir") \
    >"$scratch/cpack.log" 2>&1; then
  pass "cpack -G DEB builds a package"
else
  fail "cpack -G DEB failed:"
  sed 's/^/  /' "$scratch/cpack.log"
  finish
fi
debs=("$pkgdir"/tarvex_*.deb)
deb=${debs[0]}
if [[ ${#debs[@]} -ne 1 || ! -f $deb ]]; then
  fail "expected one tarvex_*.deb in the cpack output, found: ${debs[*]}"
  finish
fi
# The library and its headers are for source installs, not the package.
dev_files=$(dpkg-deb -c "$deb" | grep -E '/include/|\.a$|\.pc$|/cmake/')
if [[ -z $dev_files ]]; then
  pass "the package holds the tool alone (no headers, library or build files)"
else
  fail "the package holds development files:"
  printf '  %s\n' "$dev_files"
fi
fields=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends)
if grep -qx 'Package: tarvex' <<<"$fields" &&
   grep -qx "Version: $version" <<<"$fields" &&
   grep -qx 'Section: utils' <<<"$fields" &&
   grep -qx 'Maintainer: [^<>]*[^ <>] <[^<>@ ]*@[^<>@ ]*>' <<<"$fields" &&
   grep -q '^Depends: .*libc6' <<<"$fields"; then
  pass "package control fields (name, version, section, maintainer, depends)"
else
  fail "package control fields:"
  sed 's/^/  /' <<<"$fields"
fi

# Errors and warnings fail; informational tags are shown but do not, except
# the hardening ones (lintian rates them informational) on a build that is
# meant to carry Debian's flags.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1
  lintian_status=$?
  if ((lintian_status == 0)); then
    pass "lintian: no errors or warnings"
  else
    fail "lintian (status $lintian_status):"
  fi
  sed 's/^/  /' "$scratch/lintian.log"
  if ! grep -qx 'TARVEX_DPKG_BUILDFLAGS:BOOL=ON' "$build/CMakeCache.txt"; then
    skip "hardening: $build is not built with Debian's flags (the package preset is)"
  elif grep -q ' hardening-' "$scratch/lintian.log"; then
    fail "hardening: lintian finds flags missing (see above)"
  else
    pass "hardening: lintian finds fortified functions, relro and bindnow"
  fi
else
  skip "lintian not installed: package not checked"
fi

if [[ $(id -u) -ne 0 ]]; then
  skip "not root: Debian package not installed or removed"
  finish
fi
if dpkg -s tarvex >/dev/null 2>&1 || [[ -e /usr/bin/tarvex ]]; then
  skip "tarvex is already installed on this system: package not installed or removed"
  finish
fi
if dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then
  package_installed=1
  pass "dpkg -i installs the package"
else
  fail "dpkg -i failed:"
  sed 's/^/  /' "$scratch/dpkg.log"
  finish
fi

check_help /usr/bin/tarvex "packaged /usr/bin/tarvex"
for f in /usr/share/man/man1/tarvex.1.gz \
         /usr/share/bash-completion/completions/tarvex \
         /usr/share/doc/tarvex/format.md /usr/share/doc/tarvex/copyright \
         /usr/share/doc/tarvex/changelog.gz; do
  if [[ -f $f ]]; then pass "package installs $f"; else fail "package lacks $f"; fi
done

if dpkg -r tarvex >"$scratch/dpkg.log" 2>&1; then
  package_installed=0
  pass "dpkg -r removes the package"
else
  fail "dpkg -r failed:"
  sed 's/^/  /' "$scratch/dpkg.log"
fi
if [[ ! -e /usr/bin/tarvex && ! -e /usr/share/man/man1/tarvex.1.gz &&
      ! -e /usr/share/doc/tarvex ]]; then
  pass "/usr/bin/tarvex and its manual page are gone after removal"
else
  fail "files are left after dpkg -r"
fi

finish
