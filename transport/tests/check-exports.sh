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
zltpv3_authorization
zltpv3_set_log"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo "$actual"; exit 1
fi
if readelf -d "$lib" | grep NEEDED | grep -E 'dunlin|log4cpp|crypto'; then
  echo "libzltp needs a library it must not name"; exit 1
fi
# libcrypto's calls stay undefined, for the host process to provide.
if ! nm -D --undefined-only "$lib" | grep -q ' EVP_CipherUpdate$'; then
  echo "libzltp does not leave its cipher calls to the host"; exit 1
fi
echo "exports: $(echo $actual)"
