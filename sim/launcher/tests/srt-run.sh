#!/usr/bin/env bash
# kestrel-sim --srt --check in a network namespace of its own: the SRT input connects to the
# sender, receives, is secured, keeps its pass phrase out of the logs, and raises and logs
# its connection condition once the sender stops. Skips (77) without srt-tools, ffmpeg or
# namespaces.
set -u
sim=$1
build=$2
command -v srt-live-transmit >/dev/null && command -v ffmpeg >/dev/null || { echo "srt-tools or ffmpeg missing"; exit 77; }
unshare -Urn true 2>/dev/null || { echo "no network namespace here"; exit 77; }
root=$(mktemp -d /tmp/srtrun.XXXXXX)
trap 'rm -rf "$root"' EXIT
unshare -Urn sh -c 'ip link set lo up && exec "$0" --root "$1" --build "$2" --srt --check' "$sim" "$root" "$build" \
  > "$root.log" 2>&1
rc=$?
grep -A32 "SRT input listens" "$root.log"
[ $rc -eq 0 ] || tail -40 "$root.log"
rm -f "$root.log"
exit $rc
