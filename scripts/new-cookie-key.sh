#!/usr/bin/env bash
# Prints a new random cookie key in the shop's key text format:
# hex(DE F0 00 00 || 32 random bytes || SHA-256 of the first 36 bytes).
set -euo pipefail
body="def00000$(openssl rand -hex 32)"
sum=$(perl -e 'print pack("H*", $ARGV[0])' "$body" | openssl dgst -sha256 -r | cut -c1-64)
printf '%s%s\n' "$body" "$sum"
