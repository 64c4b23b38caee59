#!/usr/bin/env bash
# kestrel-sim --rtmp --check in a network namespace of its own: nginx's RTMP module gets the
# run stream's first program from ffmpeg, the unit's RTMP input plays it, re-multiplexes it
# into program 4096 (PIDs 256 and 257) to the SoC's group, and shows the publisher's loss
# and return. Skips (77) without nginx's RTMP module, ffmpeg or namespaces.
set -u
sim=$1
build=$2
[ -r /usr/lib/nginx/modules/ngx_rtmp_module.so ] && command -v nginx >/dev/null && command -v ffmpeg >/dev/null ||
  { echo "nginx's RTMP module (libnginx-mod-rtmp) or ffmpeg missing"; exit 77; }
unshare -Urn true 2>/dev/null || { echo "no network namespace here"; exit 77; }
root=$(mktemp -d /tmp/rtmprun.XXXXXX)
trap 'rm -rf "$root"' EXIT
unshare -Urn sh -c 'ip link set lo up && exec "$0" --root "$1" --build "$2" --rtmp --check' "$sim" "$root" "$build" \
  > "$root.log" 2>&1
rc=$?
grep -A40 "RTMP module listens" "$root.log"
[ $rc -eq 0 ] || tail -40 "$root.log"
rm -f "$root.log"
exit $rc
