#!/usr/bin/env bash
# Fails unless the Windows executable carries its version resource and its
# application manifest, as the build writes them:
#   tools/check-windows-resources.sh EXE MANIFEST VERSION NUMBERS COMPANY COPYRIGHT
#     MANIFEST   the manifest file the build embeds
#     VERSION    BRENQUIL_VERSION;  NUMBERS  its FILEVERSION numbers, "A,B,C,D"
#     COMPANY, COPYRIGHT   BRENQUIL_COMPANY_NAME and BRENQUIL_LEGAL_COPYRIGHT
# objdump finds the resource section and lists the resources; the reader
# tools/windows-resources.pl lists them too, reads every field of the version
# resource and takes the manifest out. The FileDescription must be the
# program's own title, the first line of its help (the program is run with
# BRENQUIL_WINE, default wine). The manifest must be the file, byte for byte,
# well formed, and hold exactly its four settings (asInvoker, the Windows
# 10/11 supportedOS, longPathAware) and nothing else.
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 EXE MANIFEST VERSION NUMBERS COMPANY COPYRIGHT" >&2; exit 2; }
exe=$1 manifest=$2 version=$3 numbers=$4 company=$5 copyright=$6
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
reader=$(dirname "$0")/windows-resources.pl
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# objdump: a .rsrc section, the resource directory entry, and the tree it
# prints as "TYPE ID LANGUAGE SIZE" lines, which the reader must list alike.
"$objdump" -h "$exe" >"$work/sections"
grep -q ' \.rsrc ' "$work/sections" || fail "$exe has no .rsrc section"
"$objdump" -p "$exe" >"$work/private"
grep -Eq '^Entry 2 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Resource Directory' "$work/private" ||
  fail "$exe has no resource directory entry"
perl -ne '
  sub number { my $t = shift; return hex($t =~ s/^0x//r); }
  if (/^\s*[0-9a-f]+(\s+)Entry: ID: (\S+),/) {
    my $depth = length($1);
    if ($depth == 3) { $type = number($2); } elsif ($depth == 5) { $id = number($2); } else { $language = number($2); }
  } elsif (/Leaf: Addr: \S+, Size: (0x[0-9a-f]+),/) {
    printf("%x %x %x %x\n", $type, $id, $language, hex($1));
  }' "$work/private" >"$work/objdump-list"
manifest_size=$(printf '%x' "$(stat -L -c %s -- "$manifest")")
"$reader" list "$exe" >"$work/list" || fail "the reader cannot list the resources of $exe"
diff "$work/objdump-list" "$work/list" >&2 || fail "objdump and the reader list other resources"
# The version resource (U.S. English) and the manifest (language neutral), nothing else.
sed -E 's/ [0-9a-f]+$//' "$work/list" >"$work/kinds"
printf '10 1 409\n18 1 0\n' | diff - "$work/kinds" >&2 ||
  fail "expected the version resource (type 10, id 1, 409) and the manifest (type 18, id 1, 0)"
grep -qx "18 1 0 $manifest_size" "$work/list" || fail "the embedded manifest is not $manifest_size bytes"

# Every field of the version resource.
title=$(NO_COLOR=1 ${BRENQUIL_WINE:-wine} "$exe" --help) || fail "$exe --help failed"
title=${title%%$'\n'*}
cat >"$work/expected" <<EOF
fixed.FileVersion=${numbers//,/.}
fixed.ProductVersion=${numbers//,/.}
fixed.FileFlagsMask=0x3f
fixed.FileFlags=0x0
fixed.FileOS=0x40004
fixed.FileType=0x1
fixed.FileSubtype=0x0
fixed.FileDate=0x0
040904b0.CompanyName=$company
040904b0.FileDescription=$title
040904b0.FileVersion=$version
040904b0.InternalName=brenquil-pipeline.exe
040904b0.LegalCopyright=$copyright
040904b0.OriginalFilename=brenquil-pipeline.exe
040904b0.ProductName=brenquil-pipeline
040904b0.ProductVersion=$version
translation=0409 04b0
EOF
if "$reader" version "$exe" >"$work/version"; then
  diff "$work/expected" "$work/version" >&2 || fail "the version resource differs (- expected, + found)"
else
  fail "the reader cannot read the version resource of $exe"
fi

# The manifest: the file's bytes, well formed, with its settings only.
if "$reader" manifest "$exe" >"$work/manifest"; then
  cmp -s "$work/manifest" "$manifest" || fail "the embedded manifest is not $manifest"
else
  fail "the reader finds no manifest in $exe"
fi
perl -0777 -ne '
  my $fail = sub { print STDERR "FAIL: the manifest: @_\n"; exit 1; };
  s/\A<\?xml version="1\.0" encoding="UTF-8" standalone="yes"\?>\n// or $fail->("no UTF-8 XML declaration");
  my (@open, %seen);
  while (/\G\s*+(?:<(\/?)([A-Za-z]+)((?:\s+[A-Za-z:]+="[^"<&]*")*)\s*(\/?)>|([^<]+))/gc) {
    my ($close, $name, $attributes, $empty, $text) = ($1, $2, $3, $4, $5);
    if (defined $text) { $text eq "true" && ($open[-1] // "") eq "longPathAware" or $fail->("text \"$text\""); next; }
    if ($close) { (pop(@open) // "") eq $name or $fail->("</$name> does not close the element open there"); next; }
    $seen{$name}++;
    $seen{"$name$attributes"}++;
    push @open, $name unless $empty;
  }
  my $end = pos() // 0;
  /\G\s*\z/gc && !@open or $fail->("not well formed near byte $end");
  my @elements = sort grep { !/\s/ } keys %seen;
  "@elements" eq "application assembly compatibility longPathAware requestedExecutionLevel " .
                 "requestedPrivileges security supportedOS trustInfo windowsSettings"
    or $fail->("elements @elements");
  $seen{"requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\""} == 1 or $fail->("not asInvoker");
  $seen{"supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""} == 1 && $seen{supportedOS} == 1
    or $fail->("not for Windows 10 and 11 alone");
  $seen{"longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\""} == 1
    or $fail->("not longPathAware");
' "$work/manifest" || status=1
[ "$status" -ne 0 ] || echo "$exe: version resource $version ($numbers), manifest $manifest"
exit "$status"
