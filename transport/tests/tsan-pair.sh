#!/usr/bin/env bash
# Opt-in ThreadSanitizer run of the two-session scenarios (EndpointPair): builds the
# library's sources and the end-to-end tests with -fsanitize=thread into a directory of its
# own and runs them. Usage: transport/tests/tsan-pair.sh [build dir] [gtest filter]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
out=${1:-$(mktemp -d)}
filter=${2:-*}
mkdir -p "$out/objects"
sed -e 's/@ZLTP_PAIR_SUFFIX@/0123456789abcdef0123456789abcdef/' \
    -e 's/@ZLTP_PAIR_MASK@/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv/' \
    "$top/src/crypto/ZltpKeyPairValues.h.in" > "$out/ZltpKeyPairValues.h"
flags=(-std=c++17 -O1 -g -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra
       -I"$top/include" -I"$top/src" -I"$here" -I"$out" -DZLTP_FUZZ_DIR=\""$here/fuzz"\")
sources=("$top"/src/*/*.cpp "$here/EndToEndTest.cpp" "$here/support/EndpointPair.cpp"
         "$here/support/ImpairOps.cpp" "$here/support/LivePack.cpp")
objects=()
for s in "${sources[@]}"; do
  o="$out/objects/$(echo "${s#$top/}" | tr / _).o"
  objects+=("$o")
  [ "$o" -nt "$s" ] || g++ "${flags[@]}" -c "$s" -o "$o" &
  while [ "$(jobs -r | wc -l)" -ge "${JOBS:-4}" ]; do wait -n; done
done
wait
g++ -fsanitize=thread -o "$out/zltp_tsan_pair" "${objects[@]}" -lgtest -lgtest_main -lcrypto -lpthread
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$out/zltp_tsan_pair" --gtest_filter="$filter"
