#!/usr/bin/env bash
# kestrel-sim --sim-net --fpga-rx --check, UDP then RTP (--rtp), in network namespaces of its
# own: kestreld builds its FPGA receiver from the board lookup, the input stage's receive port
# takes the player's stream off eth0's wire to the SoC's group, and the crafted RTP table,
# the counter reset, the condition in the event log and the source switched off hold end to
# end (FpgaRxRun.h). Where the simulated network is refused the run keeps to the loopback
# mapping. Skips (77) without namespaces.
set -u
sim=$1
build=$2
unshare -Urn true 2>/dev/null || { echo "no network namespace here"; exit 77; }
rc=0
for mode in "" "--rtp"; do
  root=$(mktemp -d /tmp/fpgarxrun.XXXXXX)
  unshare -Urn sh -c 'ip link set lo up && exec "$0" --root "$1" --build "$2" --sim-net --fpga-rx $3 --check' \
    "$sim" "$root" "$build" "$mode" > "$root.log" 2>&1
  one=$?
  echo "== --fpga-rx $mode: exit $one"
  grep -E "sim/net|FPGA receiver|mpegiprx|port 0 registers|/proc/net/igmp|--fpga-rx|SoC's group" "$root.log"
  [ $one -eq 0 ] || { tail -60 "$root.log"; rc=$one; }
  rm -rf "$root" "$root.log"
done
exit $rc
