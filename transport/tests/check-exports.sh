#!/bin/sh
# libzltp exports exactly its 23 C entry points and names no library of the
# product (libdunlin) nor log4cpp.
set -eu
lib=$1
expected="TimeAddUsec
TimeDelay
TimeNow
TimeSubMs
TimeSubUsec
zltpv3_accept
zltpv3_add_interface
zltpv3_add_interface2
zltpv3_authorization
zltpv3_bind
zltpv3_bind2
zltpv3_close
zltpv3_connect
zltpv3_get_version
zltpv3_getopt
zltpv3_listen
zltpv3_open
zltpv3_pull_connect
zltpv3_recv
zltpv3_remove_interface
zltpv3_send
zltpv3_set_log
zltpv3_setopt"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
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
