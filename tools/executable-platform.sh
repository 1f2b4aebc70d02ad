#!/usr/bin/env bash
# Prints the platform an executable is built for, read from its header:
#   linux-x86_64     ELF, 64-bit, little-endian, x86-64, a program (ET_EXEC)
#                    or a position-independent one (ET_DYN)
#   windows-x86_64   PE32+, AMD64, an executable image (not a DLL) for the
#                    console subsystem
# Anything else is refused: a message on standard error and status 1.
# Usage: tools/executable-platform.sh EXECUTABLE
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 EXECUTABLE" >&2; exit 2; }
exe=$1
[ -f "$exe" ] && [ -r "$exe" ] || { echo "$0: cannot read $exe" >&2; exit 1; }
size=$(stat -L -c %s -- "$exe")

# The unsigned little-endian number of SIZE bytes at OFFSET (empty when the
# file ends before).
number() {  # number OFFSET SIZE
  (($1 + $2 <= size)) || return 0
  local value=0 shift=0 byte
  for byte in $(od -An -v -tu1 -j "$1" -N "$2" -- "$exe"); do
    value=$((value + (byte << shift)))
    shift=$((shift + 8))
  done
  echo "$value"
}
refuse() { echo "$0: $exe is not a Linux or Windows x86-64 executable: $*" >&2; exit 1; }

magic=$(number 0 4)
if [ "$magic" = $((0x464c457f)) ]; then  # "\x7fELF"
  ((size >= 64)) || refuse "a truncated ELF header"
  [ "$(number 4 1)" = 2 ] || refuse "an ELF file, but not 64-bit"
  [ "$(number 5 1)" = 1 ] || refuse "an ELF file, but not little-endian"
  [ "$(number 18 2)" = $((0x3e)) ] || refuse "an ELF file for another processor"
  case $(number 16 2) in
    2 | 3) echo linux-x86_64 ;;
    *) refuse "an ELF file, but neither a program nor a position-independent one" ;;
  esac
elif [ "$(number 0 2)" = $((0x5a4d)) ]; then  # "MZ"
  pe=$(number 60 4)  # where the PE header starts
  [ -n "$pe" ] && [ "$(number "$pe" 4)" = $((0x4550)) ] || refuse "an MZ file without a PE header"
  # The COFF header and the optional header up to its subsystem field.
  ((size >= pe + 24 + 70)) || refuse "a truncated PE header"
  [ "$(number $((pe + 4)) 2)" = $((0x8664)) ] || refuse "a PE file for another processor"
  characteristics=$(number $((pe + 22)) 2)
  ((characteristics & 0x0002)) || refuse "a PE file, but not an executable image"
  ((characteristics & 0x2000)) && refuse "a PE file, but a DLL"
  optional=$((pe + 24))
  [ "$(number "$optional" 2)" = $((0x20b)) ] || refuse "a PE file, but not PE32+"
  # The optional header as the COFF header sizes it must reach the subsystem.
  (($(number $((pe + 20)) 2) >= 70)) || refuse "a PE file whose optional header ends before its subsystem"
  [ "$(number $((optional + 68)) 2)" = 3 ] || refuse "a PE file, but not a console program"
  echo windows-x86_64
else
  refuse "neither an ELF nor a PE file"
fi
