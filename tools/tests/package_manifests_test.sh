#!/usr/bin/env bash
# The winget and Scoop manifests tools/release.sh wrote beside a release's
# Windows zip, parsed (JSON::PP for Scoop's JSON; for winget's YAML a strict
# reader of the subset the release writes: comments, "key: value" lines with
# single-quoted or plain values, and lists of mappings) and checked against
# the release folder: the version, the zip's URL under BASE_URL and its
# SHA-256, the executable's path in the zip (which must hold it, the
# release's executable byte for byte), and the publisher, copyright and
# description of that executable's version resource.
# Usage: package_manifests_test.sh RELEASE_DIR VERSION BASE_URL [WINGET_ID]
set -euo pipefail
[ $# -eq 3 ] || [ $# -eq 4 ] ||
  { echo "usage: $0 RELEASE_DIR VERSION BASE_URL [WINGET_ID]" >&2; exit 2; }
release=$1 version=$2 base_url=${3%/} identifier=${4:-brenquil-pipeline.brenquil-pipeline}
tools=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=brenquil-pipeline-$version-windows-x86_64

# The zip holds the release's executable where the manifests point.
(cd "$work" && cmake -E tar xf "$release/$top.zip")
cmp -s "$work/$top/brenquil-pipeline.exe" "$release/brenquil-pipeline.exe" || {
  echo "FAIL: $top.zip does not hold the release's executable as $top/brenquil-pipeline.exe" >&2
  exit 1
}
"$tools/windows-resources.pl" version "$release/brenquil-pipeline.exe" >"$work/resource"

perl -MJSON::PP -MDigest::SHA -e '
  use strict;
  use warnings;
  my ($release, $version, $base, $id, $resource_file) = @ARGV;
  my $failures = 0;
  sub check {
    my ($what, $got, $expected) = @_;
    return if defined $got && !ref $got && $got eq $expected;
    print STDERR "FAIL: $what: \"", $got // "(none)", "\", expected \"$expected\"\n";
    $failures++;
  }
  # A parsed document against the expected one, field by field: the same
  # keys, lists of the same length, the same texts; each difference named by
  # its path.
  sub same {
    my ($path, $got, $expected) = @_;
    if (ref $expected eq "HASH") {
      return check($path, ref $got, "HASH") unless ref $got eq "HASH";
      check("$path: fields", join(" ", sort keys %$got), join(" ", sort keys %$expected));
      same("$path.$_", $got->{$_}, $expected->{$_}) for grep { exists $got->{$_} } sort keys %$expected;
    } elsif (ref $expected eq "ARRAY") {
      return check($path, ref $got, "ARRAY") unless ref $got eq "ARRAY";
      check("$path: items", scalar @$got, scalar @$expected);
      my $last = $#$got < $#$expected ? $#$got : $#$expected;
      same("$path\[$_]", $got->[$_], $expected->[$_]) for 0 .. $last;
    } else {
      check($path, ref $got ? ref $got : $got, $expected);
    }
  }
  sub slurp {
    open(my $in, "<:raw", $_[0]) or die "cannot read $_[0]: $!\n";
    local $/;
    return scalar <$in>;
  }
  # The strict YAML subset: returns a hash; a list value is an array of hashes.
  sub yaml {
    my ($file) = @_;
    my (%doc, $list, $item);
    my $scalar = sub {
      my ($text, $where) = @_;
      return $1 =~ s/\x27\x27/\x27/gr if $text =~ /^\x27((?:[^\x27]|\x27\x27)*)\x27$/;
      return $text if $text =~ /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
      die "$file:$where: not a value of the subset: $text\n";
    };
    my $text = slurp($file);
    utf8::decode($text) or die "$file: not UTF-8\n";
    my @lines = split /\n/, $text, -1;
    pop @lines eq "" or die "$file: no final line break\n";
    for my $n (1 .. @lines) {
      my $line = $lines[$n - 1];
      next if $line =~ /^#/;
      if ($line =~ /^([A-Za-z][A-Za-z0-9]*):$/) {
        die "$file:$n: $1 given twice\n" if exists $doc{$1};
        $list = $doc{$1} = [];
        undef $item;
      } elsif ($line =~ /^([A-Za-z][A-Za-z0-9]*): (.+)$/) {
        die "$file:$n: $1 given twice\n" if exists $doc{$1};
        $doc{$1} = $scalar->($2, $n);
        undef $list;
      } elsif ($line =~ /^  - ([A-Za-z][A-Za-z0-9]*): (.+)$/ && $list) {
        push @$list, $item = {$1 => $scalar->($2, $n)};
      } elsif ($line =~ /^    ([A-Za-z][A-Za-z0-9]*): (.+)$/ && $item) {
        die "$file:$n: $1 given twice\n" if exists $item->{$1};
        $item->{$1} = $scalar->($2, $n);
      } else {
        die "$file:$n: not a line of the subset: $line\n";
      }
    }
    return \%doc;
  }

  my %resource = map { /^040904b0\.(\w+)=(.*)$/ ? ($1 => $2) : () } split /\n/, slurp($resource_file);
  utf8::decode($_) for values %resource;
  my $zip = "brenquil-pipeline-$version-windows-x86_64.zip";
  my $top = "brenquil-pipeline-$version-windows-x86_64";
  my $digest = Digest::SHA->new(256)->addfile("$release/$zip", "b")->hexdigest;
  my ($listed) = slurp("$release/SHA256SUMS") =~ /^([0-9a-f]{64})  \Q$zip\E$/m;
  check("SHA256SUMS for $zip", $listed, $digest);

  my @winget = sort map { s{.*/}{}r } glob("$release/winget/*");
  check("winget files", "@winget", "$id.installer.yaml $id.locale.en-US.yaml $id.yaml");
  my %files = (version => "$id.yaml", installer => "$id.installer.yaml",
               defaultLocale => "$id.locale.en-US.yaml");
  my %package = (PackageIdentifier => $id, PackageVersion => $version, ManifestVersion => "1.6.0");
  my %expected = (
    version => {%package, ManifestType => "version", DefaultLocale => "en-US"},
    installer => {%package, ManifestType => "installer",
      InstallerType => "zip",
      NestedInstallerType => "portable",
      NestedInstallerFiles => [{RelativeFilePath => "$top\\brenquil-pipeline.exe",
                                PortableCommandAlias => "brenquil-pipeline"}],
      Scope => "user",
      Installers => [{Architecture => "x64", InstallerUrl => "$base/$zip", InstallerSha256 => uc $digest}]},
    defaultLocale => {%package, ManifestType => "defaultLocale",
      PackageLocale => "en-US",
      Publisher => $resource{CompanyName},
      PackageName => "brenquil-pipeline",
      License => "Proprietary",
      Copyright => $resource{LegalCopyright},
      ShortDescription => $resource{FileDescription}});
  for my $type (sort keys %files) {
    my $file = "$release/winget/$files{$type}";
    check("$files{$type}: schema", (split /\n/, slurp($file))[0],
          "# yaml-language-server: \$schema=https://aka.ms/winget-manifest.$type.1.6.0.schema.json");
    my $doc = eval { yaml($file) } // do { print STDERR "FAIL: $@"; exit 1; };
    same($files{$type}, $doc, $expected{$type});
  }

  my $scoop = JSON::PP->new->utf8->decode(slurp("$release/scoop/brenquil-pipeline.json"));
  my $scoop_top = "brenquil-pipeline-\$version-windows-x86_64";
  same("scoop/brenquil-pipeline.json", $scoop, {
    version => $version,
    description => $resource{FileDescription},
    homepage => $base,
    license => "Proprietary",
    url => "$base/$zip",
    hash => $digest,
    extract_dir => $top,
    bin => "brenquil-pipeline.exe",
    checkver => {url => "$base/SHA256SUMS",
                 regex => "brenquil-pipeline-([0-9A-Za-z.+~_-]+)-windows-x86_64\\.zip"},
    autoupdate => {url => "$base/$scoop_top.zip", extract_dir => $scoop_top,
                   hash => {url => "$base/SHA256SUMS"}}});
  # checkver finds this version in the published SHA256SUMS ...
  my ($found) = slurp("$release/SHA256SUMS") =~ /$scoop->{checkver}{regex}/;
  check("the version Scoop finds in SHA256SUMS", $found, $version);
  # ... and autoupdate, given it, gives back this release.
  my $auto = $scoop->{autoupdate};
  check("Scoop autoupdate url for $version", $auto->{url} =~ s/\$version/$version/gr, "$base/$zip");
  check("Scoop autoupdate extract_dir for $version", $auto->{extract_dir} =~ s/\$version/$version/gr, $top);
  exit($failures ? 1 : 0);
' "$release" "$version" "$base_url" "$identifier" "$work/resource"
echo "winget and Scoop manifests of $release: $version, $top.zip"
