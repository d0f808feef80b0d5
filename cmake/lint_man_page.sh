#!/bin/sh
# lint_man_page.sh PAGE: fails when groff (all warnings on) or mandoc has
# anything to say about the manual page; exits 77 (skipped) when neither is
# installed.
page=$1
found=0
if command -v groff >/dev/null 2>&1; then
  found=1
  out=$(groff -man -ww -z "$page" 2>&1) || { echo "groff -man -ww -z failed"; echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "groff -man -ww -z:"; echo "$out"; exit 1; }
fi
if command -v mandoc >/dev/null 2>&1; then
  found=1
  out=$(mandoc -T lint -W warning "$page" 2>&1) || { echo "mandoc -T lint failed"; echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "mandoc -T lint:"; echo "$out"; exit 1; }
fi
[ "$found" -eq 1 ] || { echo "neither groff nor mandoc is installed: the manual page is not linted"; exit 77; }
