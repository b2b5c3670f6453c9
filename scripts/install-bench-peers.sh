#!/usr/bin/env bash
# Installs the Debian programs that benchmarks run side by side with ours as
# peers (never needed by the build, the tools or the tests).
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  prusa-slicer  # bench/slice_tool_bench: SLA export of the same parts
  admesh        # bench/repair_bench: the repair and report tools timed as whole processes
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
