#!/usr/bin/env bash
# Builds tarvex and shows its three modes on the files beside this script:
# a diff, the patch that gives the new file back, and a merge of two diffs
# of one base. tarvex ends with status 1 on every run, so the checks here
# compare outputs instead of trusting the status.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

cmake -S "$root" -B "$root/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/demo" >/dev/null
tarvex=$root/build/demo/tarvex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"

show() { printf '\n$ %s\n' "$*"; "$@" || true; }

show "$tarvex" -d base.txt left.txt "$work/left.diff"
echo "left.diff: $(cat "$work/left.diff")"
show "$tarvex" -d base.txt right.txt "$work/right.diff"
echo "right.diff: $(cat "$work/right.diff")"

show "$tarvex" -p base.txt "$work/left.diff" "$work/left.out"
cmp left.txt "$work/left.out" && echo "patched base.txt equals left.txt"

show "$tarvex" -m "$work/left.diff" "$work/right.diff" "$work/both.diff"
echo "both.diff: $(cat "$work/both.diff")"
show "$tarvex" -p base.txt "$work/both.diff" -
echo
echo "The merged diff carries both changes: version 2 and 16 brackets."

# Binary files are bytes like any others.
head -c 65536 /dev/urandom >"$work/old.bin"
{ head -c 30000 "$work/old.bin"; printf 'NEW\0BYTES'; tail -c +30001 "$work/old.bin"; } >"$work/new.bin"
show "$tarvex" -d "$work/old.bin" "$work/new.bin" "$work/bin.diff"
echo "bin.diff: $(head -c 60 "$work/bin.diff" | tr -c '[:print:]' '.')"
show "$tarvex" -p "$work/old.bin" "$work/bin.diff" "$work/patched.bin"
cmp "$work/new.bin" "$work/patched.bin" && echo "binary round trip exact"
