#!/bin/sh
# The simulated board stays out of the product:
#   check-layering.sh <source dir> <product binary>...
# fails when a product source (outside its tests) includes a header of sim/, or when a
# product binary holds code of sim/ (the board's namespaces).
set -eu
top=$1
shift
status=0
prefixes=$(ls -d "$top"/sim/*/include/*/ 2>/dev/null | xargs -n1 basename | paste -sd'|' -)
if [ -n "$prefixes" ]; then
  hits=$(cd "$top" && grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($prefixes)/" \
           dunlin platform software panel web avsubsystem transport 2>/dev/null | grep -v '/tests/' || true)
  if [ -n "$hits" ]; then
    echo "product sources include the simulated board:"
    echo "$hits"
    status=1
  fi
fi
for bin in "$@"; do
  found=$(nm -C "$bin" 2>/dev/null | grep -E ' (SimBoard|SimBoardIo|SimInput|SimInterfaces|SimUnit)::' | head -n 5 || true)
  if [ -n "$found" ]; then
    echo "$(basename "$bin") links code of the simulated board:"
    echo "$found"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "the simulated board stays out of the product ($# binaries checked)"
exit "$status"
