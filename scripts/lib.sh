# Shared by the scripts in this folder, which source it. Leaves the shell in the project's root.
# shellcheck shell=bash

set -euo pipefail
caller_dir=$PWD
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# One compiler per core, as long as each can have 2 GiB.
default_jobs() {
  local cores by_memory
  cores=$(nproc)
  by_memory=$(awk '/^MemTotal/ { print int($2 / 2097152) + 1 }' /proc/meminfo)
  echo $((cores < by_memory ? cores : by_memory))
}
jobs=${JOBS:-$(default_jobs)}

# install_missing PACKAGE...: installs those of the Debian packages that are missing.
install_missing() {
  local package missing=() as_root=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f '${db:Status-Status}\n' "$package" 2>/dev/null) =~ (^|$'\n')installed ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing: ${missing[*]}"
  ((EUID == 0)) || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs those of scripts/packages.txt that are missing.
install_packages() {
  local packages
  mapfile -t packages < <(grep -vE '^(#|$)' scripts/packages.txt)
  install_missing "${packages[@]}"
}

# build_dir PRESET: prints the folder that the preset builds in.
build_dir() {
  if [[ $1 == default ]]; then echo build; else echo "build/$1"; fi
}

# What the scripts build needs in every build folder, whatever a cmake line by hand left in its
# cache (the SDK's install line leaves the tests out).
build_settings=(TELVANOR_BUILD_TESTS=ON)

# preset_sanitizers PRESET: the sanitizer list that the configure preset sets, itself or through
# the presets it inherits; nothing for none.
preset_sanitizers() {
  python3 - "$1" <<'PY'
import json
import sys

with open("CMakePresets.json", encoding="utf-8") as file:
    presets = {p["name"]: p for p in json.load(file)["configurePresets"]}


def sanitizers(name):
    preset = presets[name]
    value = preset.get("cacheVariables", {}).get("TELVANOR_SANITIZERS")
    if value is not None:
        return value if isinstance(value, str) else value.get("value", "")
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = sanitizers(parent)
        if found is not None:
            return found
    return None


print(sanitizers(sys.argv[1]) or "")
PY
}

# configured DIR PRESET: whether DIR is configured, with build_settings and the preset's sanitizer
# list: a folder configured before the list changed would go on building with the old flags.
configured() {
  local setting
  [[ -f $1/build.ninja && -f $1/CMakeCache.txt ]] || return 1
  for setting in "${build_settings[@]}"; do
    grep -qE "^${setting%%=*}:[A-Z]+=${setting#*=}\$" "$1/CMakeCache.txt" || return 1
  done
  [[ $(sed -n 's/^TELVANOR_SANITIZERS:[A-Z]*=//p' "$1/CMakeCache.txt") == "$(preset_sanitizers "$2")" ]]
}

# build PRESET [TARGET...]: configures the preset if need be and builds the targets, or everything.
build() {
  local preset=$1 dir
  shift
  dir=$(build_dir "$preset")
  configured "$dir" "$preset" ||
    cmake --preset "$preset" "${build_settings[@]/#/-D}" --log-level=WARNING >/dev/null
  cmake --build "$dir" --parallel "$jobs" --target "${@:-all}"
}
