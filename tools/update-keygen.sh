#!/usr/bin/env bash
# Creates an Ed25519 key pair for signing updates.
# Usage: tools/update-keygen.sh PRIVATE_KEY_FILE
# Writes the private key (PEM, mode 600) to PRIVATE_KEY_FILE and prints the
# public key as 64 hex digits, the value for BRENQUIL_UPDATE_VERIFYING_KEY_HEX.
# Keep the private key out of the repository.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PRIVATE_KEY_FILE" >&2; exit 2; }
key=$1
[ -e "$key" ] && { echo "$key exists; refusing to overwrite it" >&2; exit 1; }
(umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
# The DER form of an Ed25519 public key ends with the 32 raw key bytes.
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
echo
