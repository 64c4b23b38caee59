# Sourced by scripts/test and scripts/clang-stage: times CI's stages.
# stage <name> <command...>: runs one stage and prints its wall time and the CPU time
# (user + system) of what it ran ("ci: stage <name>: <s> s, cpu <s> s"), FAILED when it fails.
# On a loaded machine the CPU time is the steadier figure of the two.

# The CPU seconds this shell's finished children have used ($$ names this shell in a
# subshell too; fields 16 and 17 of its stat are its children's user and system ticks).
ci_cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d", ($14 + $15) / hz }' "/proc/$$/stat"
}

# Its locals have names of their own: a stage that is a shell function shares them.
stage() {
  local stage_name=$1 stage_t0=$SECONDS stage_c0 stage_rc=0
  stage_c0=$(ci_cpu_seconds)
  shift
  "$@" || stage_rc=$?
  echo "ci: stage $stage_name: $((SECONDS - stage_t0)) s, cpu $(($(ci_cpu_seconds) - stage_c0)) s$([ $stage_rc -eq 0 ] || echo ", FAILED")"
  return $stage_rc
}
