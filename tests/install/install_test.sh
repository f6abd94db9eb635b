#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and checks what lands there,
# then builds the Debian package, installs it, runs it and removes it again.
#
#   tests/install/install_test.sh [BUILD_DIR]
#
# BUILD_DIR is a configured and built tree (default: build/default under the
# source root). The package part needs root and dpkg; without them it is
# skipped with a message. Exits non-zero if any check fails.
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
  if [[ $(head -n 1 "$out_file") == "tarvex 1.2" && $status -eq 1 &&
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

bin=$prefix/bin/tarvex
if [[ -x $bin ]]; then
  pass "bin/tarvex installed and executable"
else
  fail "bin/tarvex missing or not executable"
  finish
fi

check_help "$bin" "installed binary"

# A known diff, byte for byte.
printf 'abcdef' >"$scratch/known-old"
printf 'abXYZdef' >"$scratch/known-new"
run "$bin" -d "$scratch/known-old" "$scratch/known-new" -
if [[ $(cat "$out_file") == 'b:2:a:1:3:XYZ:b:3:' && $status -eq 1 &&
      ! -s $err_file ]]; then
  pass "diff of 'abcdef' and 'abXYZdef' is b:2:a:1:3:XYZ:b:3:"
else
  fail "diff of 'abcdef' and 'abXYZdef' gave '$(cat "$out_file")'," \
    "status $status, stderr '$(cat "$err_file")'"
fi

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
diff_file=$scratch/change.tvx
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

# --- Manual page, format document, completion --------------------------------

man=$prefix/share/man/man1/tarvex.1
if [[ -f $man ]]; then
  pass "share/man/man1/tarvex.1 installed"
  if command -v groff >/dev/null; then
    lint=$(groff -ww -z -man "$man" 2>&1)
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
    lint=$(mandoc -T lint -W warning "$man" 2>&1)
    if [[ $? -eq 0 && -z $lint ]]; then
      pass "mandoc -T lint -W warning finds nothing in the manual page"
    else
      fail "mandoc -T lint on the manual page:"
      printf '  %s\n' "$lint"
    fi
  fi
else
  fail "share/man/man1/tarvex.1 not installed"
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

# --- Debian package ----------------------------------------------------------

if [[ $(id -u) -ne 0 ]]; then
  skip "not root: Debian package not installed or removed"
  finish
fi
for tool in cpack dpkg dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    skip "$tool not found: Debian package not built"
    finish
  fi
done
if dpkg -s tarvex >/dev/null 2>&1 || [[ -e /usr/bin/tarvex ]]; then
  skip "tarvex is already installed on this system: package part left alone"
  finish
fi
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
fields=$(dpkg-deb -f "$deb" Package Version Section Maintainer Depends)
if grep -qx 'Package: tarvex' <<<"$fields" &&
   grep -qx 'Version: 1.2' <<<"$fields" &&
   grep -qx 'Section: utils' <<<"$fields" &&
   grep -qx 'Maintainer: tarvex developers' <<<"$fields" &&
   grep -q '^Depends: .*libc6' <<<"$fields"; then
  pass "package control fields (name, version, section, maintainer, depends)"
else
  fail "package control fields:"
  printf '  %s\n' "$fields"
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
for f in /usr/share/man/man1/tarvex.1 \
         /usr/share/bash-completion/completions/tarvex \
         /usr/share/doc/tarvex/format.md; do
  if [[ -f $f ]]; then pass "package installs $f"; else fail "package lacks $f"; fi
done

if dpkg -r tarvex >"$scratch/dpkg.log" 2>&1; then
  package_installed=0
  pass "dpkg -r removes the package"
else
  fail "dpkg -r failed:"
  sed 's/^/  /' "$scratch/dpkg.log"
fi
if [[ ! -e /usr/bin/tarvex && ! -e /usr/share/man/man1/tarvex.1 ]]; then
  pass "/usr/bin/tarvex and its manual page are gone after removal"
else
  fail "files are left after dpkg -r"
fi

finish
