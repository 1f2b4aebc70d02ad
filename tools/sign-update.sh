#!/usr/bin/env bash
# Writes the update announcement for a built executable, signed with the
# update service's private key, into the feed file of its platform, and says
# which platform that is.
# Usage: tools/sign-update.sh PRIVATE_KEY_FILE VERSION DOWNLOAD_URL EXECUTABLE FEED_FILE
# The signature covers the digest text exactly as the record states it (64
# lower-case hex digits), not the executable itself.
#
# The feed file's name says which platform it announces builds for:
# latest.json Linux x86-64, latest-windows.json Windows x86-64. The
# executable's own header says which platform it is for
# (tools/executable-platform.sh); an executable for the other platform, or for
# none of the two, is refused, and the feed file is then left as it was.
set -euo pipefail
[ $# -eq 5 ] ||
  { echo "usage: $0 PRIVATE_KEY_FILE VERSION DOWNLOAD_URL EXECUTABLE FEED_FILE" >&2; exit 2; }
key=$1 version=$2 url=$3 exe=$4 feed=$5

case $(basename -- "$feed") in
  latest.json) feed_platform=linux-x86_64 ;;
  latest-windows.json) feed_platform=windows-x86_64 ;;
  *) echo "$0: $feed is not a feed file: latest.json (Linux) or latest-windows.json" \
          "(Windows); not signed" >&2
     exit 1 ;;
esac
platform=$("$(dirname "$0")/executable-platform.sh" "$exe") ||
  { echo "$0: $exe is for no platform that has a feed; not signed" >&2; exit 1; }
if [ "$platform" != "$feed_platform" ]; then
  echo "$0: $exe is a $platform executable, but $(basename -- "$feed") announces" \
       "$feed_platform builds; not signed" >&2
  exit 1
fi

# The executable must declare the announced version in its one build-version
# marker ("BRENQUIL_BUILD_VERSION=" + 1 to 64 printable ASCII bytes without
# spaces + NUL), compared under the program's version rules; the program
# refuses any other download, so a mismatch is refused here, before signing.
declared=$(perl -0777 -ne '
  my @found = /(?=BRENQUIL_BUILD_VERSION=([\x21-\x7e]{1,64})\x00)/g;
  print scalar(@found), "\n", (@found ? $found[0] : ""), "\n";' "$exe")
count=${declared%%$'\n'*}
marker_version=${declared#*$'\n'}
marker_version=${marker_version%$'\n'}
if [ "$count" -ne 1 ]; then
  echo "$0: $exe declares $count build versions (exactly one marker expected); not signed" >&2
  exit 1
fi
# Same version under the program's rules: blanks trimmed, leading 'v's
# dropped, the '.'-separated pieces that are a number (an optional '+', then
# digits) compared as numbers, other pieces dropped, missing ones counting 0.
if ! perl -e '
  sub numbers {
    my $t = shift;
    $t =~ s/^\s+|\s+$//g;
    $t =~ s/^v+//;
    my @n;
    for my $piece (split /\./, $t, -1) {
      next unless $piece =~ /^\+?([0-9]+)$/;
      (my $d = $1) =~ s/^0+(?=.)//;
      next if length($d) > 20 || (length($d) == 20 && $d gt "18446744073709551615");
      push @n, $d;
    }
    return @n;
  }
  my @a = numbers($ARGV[0]);
  my @b = numbers($ARGV[1]);
  my $len = @a > @b ? scalar(@a) : scalar(@b);
  for my $i (0 .. $len - 1) {
    my $x = $a[$i] // "0";
    my $y = $b[$i] // "0";
    exit 1 if length($x) != length($y) || $x ne $y;
  }
  exit 0;' "$marker_version" "$version"; then
  echo "$0: $exe declares version $marker_version, not $version; not signed" >&2
  exit 1
fi
digest=$(openssl dgst -sha256 -r "$exe" | cut -d' ' -f1)
tmp='' record=''
trap 'rm -f "$tmp" "$record"' EXIT
tmp=$(mktemp)
record=$(mktemp "$feed.XXXXXX") || { echo "$0: cannot write beside $feed; not signed" >&2; exit 1; }
printf '%s' "$digest" > "$tmp"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp" | od -An -v -tx1 | tr -d ' \n')
json_string() {  # quotes a text as a JSON string
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}
printf '{"version_available": %s, "download_url": %s, "sha256": "%s", "signature_hex": "%s", "mandatory": false}\n' \
  "$(json_string "$version")" "$(json_string "$url")" "$digest" "$signature" >"$record"
# Readable by the web server, whatever the umask; in place in one rename.
chmod 644 "$record"
mv -f "$record" "$feed"
echo "$feed: $version for $platform ($exe)"
