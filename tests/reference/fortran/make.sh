#!/usr/bin/env bash
# Writes fields.out, layouts.out and reads.out with GNU Fortran's own formatted
# output and list-directed input, the reference for the layout writer and the
# free-form reader (the layouts and reading rules follow that notation).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
for p in fields layouts reads; do gfortran -o "$tmp/$p" "$p.f90"; done
"$tmp/fields" > fields.out
"$tmp/layouts" > layouts.out
cp reads.in "$tmp/in.txt"
(cd "$tmp" && ./reads) > reads.out
rm -rf "$tmp"
