#!/bin/sh
# libzltp exports exactly its C entry points built so far and names no library of the
# product (libdunlin) nor log4cpp.
set -eu
lib=$1
expected="TimeAddUsec
TimeDelay
TimeNow
TimeSubMs
TimeSubUsec
zltpv3_set_log"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo "$actual"; exit 1
fi
if readelf -d "$lib" | grep NEEDED | grep -E 'dunlin|log4cpp|crypto'; then
  echo "libzltp needs a library it must not name"; exit 1
fi
echo "exports: $(echo $actual)"
