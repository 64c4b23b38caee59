#!/bin/sh
# Copies the files of a simulated unit into a path root:
#   sim/unit/install-unit.sh <full|reduced> <root>
# "full" is a unit with every feature the software has; "reduced" the same unit with the
# SRT, Zixi and ZLTP inputs and the IP and SDI outputs off. Existing files are replaced.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <full|reduced> <root>" >&2
  exit 2
fi
case "$1" in
  full|reduced) ;;
  *) echo "$0: unknown unit '$1' (full or reduced)" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$2"
cp -R "$here/$1/." "$2/"
