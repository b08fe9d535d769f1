#!/usr/bin/env bash
# Runs one compiler command while holding one of a machine-wide number of slots
# (SF_COMPILE_SLOTS, default: the CPU count), so several build trees compiling at
# once cannot exhaust the machine's memory with heavy Boost translation units.
slots=${SF_COMPILE_SLOTS:-$(nproc)}
dir=${TMPDIR:-/tmp}/sf-compile-slots
mkdir -p "$dir" 2>/dev/null
while :; do
  for ((i = 1; i <= slots; i++)); do
    exec {fd}>>"$dir/$i" || continue
    if flock -n "$fd"; then
      "$@"
      exit $?
    fi
    exec {fd}>&-
  done
  sleep 0.2
done
