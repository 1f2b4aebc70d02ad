#!/usr/bin/env bash
# Prints the update announcement for a built executable, signed with the
# update service's private key.
# Usage: tools/sign-update.sh PRIVATE_KEY_FILE VERSION DOWNLOAD_URL EXECUTABLE
# The signature covers the digest text exactly as the record states it (64
# lower-case hex digits), not the executable itself.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 PRIVATE_KEY_FILE VERSION DOWNLOAD_URL EXECUTABLE" >&2; exit 2; }
key=$1 version=$2 url=$3 exe=$4
digest=$(openssl dgst -sha256 -r "$exe" | cut -d' ' -f1)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
printf '%s' "$digest" > "$tmp"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp" | od -An -v -tx1 | tr -d ' \n')
json_string() {  # quotes a text as a JSON string
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}
printf '{"version_available": %s, "download_url": %s, "sha256": "%s", "signature_hex": "%s", "mandatory": false}\n' \
  "$(json_string "$version")" "$(json_string "$url")" "$digest" "$signature"
