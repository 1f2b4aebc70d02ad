#!/usr/bin/env bash
# Checks a published release against one rebuilt from its source:
#   tools/compare-release.sh PUBLISHED_DIR REBUILT_DIR
#     PUBLISHED_DIR  the release's files as published (its SHA256SUMS with them)
#     REBUILT_DIR    tools/release.sh VERSION - REBUILT_DIR, run on the release's
#                    commit with the same RELEASE_CMAKE_ARGS (no key, no certificate)
# Every file the rebuilt release lists in its SHA256SUMS must be published with
# the same bytes, except that a signed Windows executable must give back the
# rebuilt, unsigned one once its Authenticode signature is removed
# (osslsigncode remove-signature; OSSLSIGNCODE names another osslsigncode),
# and that a zip holding it must be the rebuilt zip packed again around the
# signed executable, all else alike. The published
# SHA256SUMS must match the published files. The announcements
# (latest*.json, signed with the update key) and the package managers'
# manifests (winget/, scoop/) are not rebuilt; every other published file
# must be. Prints one line per file; status 1 when anything differs.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PUBLISHED_DIR REBUILT_DIR" >&2; exit 2; }
published=$(cd "$1" && pwd) rebuilt=$(cd "$2" && pwd)
osslsigncode=${OSSLSIGNCODE:-osslsigncode}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
differs() { echo "DIFFERENT: $*"; status=1; }

(cd "$published" && sha256sum --quiet -c SHA256SUMS) ||
  differs "SHA256SUMS: the published files do not match their checksums"

# same_executable PUBLISHED REBUILT: the same bytes, or the same once the
# published file's signature is removed. Says which.
same_executable() {
  cmp -s "$1" "$2" && { echo "same bytes"; return 0; }
  command -v "$osslsigncode" >/dev/null ||
    { echo "differs (and $osslsigncode, which could remove a signature, is not installed)"; return 1; }
  rm -f "$work/unsigned.exe"
  "$osslsigncode" remove-signature -in "$1" -out "$work/unsigned.exe" >/dev/null 2>&1 ||
    { echo "differs, and carries no signature to remove"; return 1; }
  cmp -s "$work/unsigned.exe" "$2" && { echo "the same once its signature is removed"; return 0; }
  echo "differs, also once its signature is removed"
  return 1
}

# same_zip PUBLISHED REBUILT: the published zip is the rebuilt one packed
# again (as tools/release.sh packs a signed one, cmake/BrenquilPackaging.cmake)
# with each member that differs replaced by the published one, which must be
# an executable that is the same once its signature is removed. Says which.
same_zip() {
  local top member said notes=""
  rm -rf "$work/published-zip" "$work/rebuilt-zip"
  mkdir "$work/published-zip" "$work/rebuilt-zip"
  (cd "$work/published-zip" && cmake -E tar xf "$1") && (cd "$work/rebuilt-zip" && cmake -E tar xf "$2") ||
    { echo "cannot be unpacked"; return 1; }
  diff <(cmake -E tar tf "$1" | sort) <(cmake -E tar tf "$2" | sort) >"$work/diff" ||
    { echo "holds other members: $(tr '\n' ' ' <"$work/diff")"; return 1; }
  top=$(ls "$work/rebuilt-zip")
  [ "$(wc -l <<<"$top")" -eq 1 ] || { echo "has more than one top folder"; return 1; }
  while IFS= read -r -d '' member; do
    cmp -s "$work/published-zip/$member" "$work/rebuilt-zip/$member" && continue
    [[ $member == *.exe ]] || { echo "holds another $member"; return 1; }
    said=$(same_executable "$work/published-zip/$member" "$work/rebuilt-zip/$member") ||
      { echo "holds a $member that $said"; return 1; }
    notes+=", its $member $said"
    cat "$work/published-zip/$member" >"$work/rebuilt-zip/$member"
    touch -r "$work/published-zip/$member" "$work/rebuilt-zip/$member"
  done < <(cd "$work/published-zip" && find . -type f -printf '%P\0')
  # CMake's archives date every member SOURCE_DATE_EPOCH when it is set, as it
  # was for the release: the time its members carry.
  SOURCE_DATE_EPOCH=$(stat -c %Y "$(find "$work/rebuilt-zip" -type f -print -quit)") \
    cmake -DBRENQUIL_PACKAGING_STEP=zip -DBRENQUIL_ZIP="$work/repacked.zip" \
      -DBRENQUIL_ZIP_PARENT="$work/rebuilt-zip" -DBRENQUIL_ZIP_TOP="$top" \
      -P "$(dirname "$0")/../cmake/BrenquilPackaging.cmake"
  cmp -s "$work/repacked.zip" "$1" ||
    { echo "differs in its members' order, times or modes${notes}"; return 1; }
  echo "packed alike${notes}"
}

announcement() {  # announcement FILE: says so when FILE is one, and then succeeds
  case $1 in
    latest.json | latest-windows.json) echo "not rebuilt: $1 (an announcement, signed with the update key)" ;;
    *) return 1 ;;
  esac
}

compared=()
while read -r _ file; do
  compared+=("$file")
  if announcement "$file"; then
    continue
  elif [ ! -f "$published/$file" ]; then
    differs "$file: not published"
  elif cmp -s "$published/$file" "$rebuilt/$file"; then
    echo "same: $file"
  elif [[ $file == *.exe ]]; then
    if said=$(same_executable "$published/$file" "$rebuilt/$file"); then
      echo "same: $file, $said"
    else
      differs "$file: $said"
    fi
  elif [[ $file == *.zip ]]; then
    if said=$(same_zip "$published/$file" "$rebuilt/$file"); then
      echo "same: $file, $said"
    else
      differs "$file: $said"
    fi
  else
    differs "$file"
  fi
done <"$rebuilt/SHA256SUMS"

# What is published but not rebuilt.
while read -r _ file; do
  printf '%s\n' "${compared[@]}" | grep -qxF -- "$file" && continue
  announcement "$file" || differs "$file: published, but not rebuilt"
done <"$published/SHA256SUMS"
for folder in winget scoop; do
  [ ! -d "$published/$folder" ] || echo "not compared: $folder/ (manifests stating the published zip's hash)"
done
exit "$status"
