#!/usr/bin/env bash
# Fails unless the Windows executable imports system DLLs only: the program
# ships as one file, with no DLL of ours (or of a library) beside it.
#   tools/check-windows-imports.sh brenquil-pipeline.exe
set -euo pipefail
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

allowed='^(KERNEL32|ADVAPI32|WINHTTP|BCRYPT|WS2_32|MSWSOCK|CRYPT32|SHELL32|USER32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|api-ms-win-core-[a-z0-9-]+)\.dll$'
mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
if ((${#dlls[@]} == 0)); then
  echo "no imports found in $exe" >&2
  exit 1
fi
shopt -s nocasematch
status=0
for dll in "${dlls[@]}"; do
  if [[ $dll =~ $allowed ]]; then
    echo "system: $dll"
  else
    echo "NOT A SYSTEM DLL: $dll" >&2
    status=1
  fi
done
exit $status
