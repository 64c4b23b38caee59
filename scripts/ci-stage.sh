# Sourced by scripts/test and scripts/clang-stage: times CI's stages.
# stage <name> <command...>: runs one stage and prints its wall time and the CPU time
# (user + system) of what it ran ("ci: stage <name>: <s> s, cpu <s> s"), FAILED when it fails.
# On a loaded machine the CPU time is the steadier figure of the two.

# The CPU seconds this shell's finished children have used ($$ names this shell in a
# subshell too; fields 16 and 17 of its stat are its children's user and system ticks).
ci_cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d", ($14 + $15) / hz }' "/proc/$$/stat"
}

stage() {
  local name=$1 t0=$SECONDS c0 rc=0
  c0=$(ci_cpu_seconds)
  shift
  "$@" || rc=$?
  echo "ci: stage $name: $((SECONDS - t0)) s, cpu $(($(ci_cpu_seconds) - c0)) s$([ $rc -eq 0 ] || echo ", FAILED")"
  return $rc
}
