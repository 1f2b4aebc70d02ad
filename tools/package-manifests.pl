#!/usr/bin/perl
# Writes the Windows package managers' manifests of a release, beside its zip:
#   tools/package-manifests.pl RELEASE_DIR VERSION BASE_URL IDENTIFIER
#     RELEASE_DIR  holds brenquil-pipeline-VERSION-windows-x86_64.zip and the
#                  executable brenquil-pipeline.exe that it packs
#     BASE_URL     the https:// folder the release is uploaded to, with its
#                  SHA256SUMS (whose lines Scoop's checkver and autoupdate read)
#     IDENTIFIER   the winget package identifier, such as Publisher.Package
# Writes RELEASE_DIR/winget/IDENTIFIER.yaml, IDENTIFIER.installer.yaml and
# IDENTIFIER.locale.en-US.yaml (winget manifest schema 1.6.0: a zip holding a
# portable brenquil-pipeline.exe with the command alias brenquil-pipeline,
# installed for the user), and RELEASE_DIR/scoop/brenquil-pipeline.json. Both
# state the zip's SHA-256; the publisher, copyright and description are the
# executable's version resource's CompanyName, LegalCopyright and
# FileDescription. Every YAML value is a single-quoted string, so that no
# text is read as another type.
use strict;
use warnings;
use Digest::SHA;
use File::Basename qw(dirname);
use JSON::PP;

sub fail { print STDERR "$0: @_\n"; exit 1; }
@ARGV == 4 or do { print STDERR "usage: $0 RELEASE_DIR VERSION BASE_URL IDENTIFIER\n"; exit 2; };
my ($dir, $version, $base_url, $identifier) = @ARGV;
$base_url =~ s{/+\z}{};
my $segment = qr{[^.\s\\/:*?"<>|\x01-\x1f]{1,32}};
$identifier =~ /\A$segment(?:\.$segment){1,7}\z/ && length($identifier) <= 128
  or fail("'$identifier' is not a winget package identifier (2 to 8 '.'-separated names)");
my $name = 'brenquil-pipeline';
my $top = "$name-$version-windows-x86_64";
my $zip = "$top.zip";
-f "$dir/$zip" or fail("no $dir/$zip");
my $exe = "$dir/$name.exe";

# The zip must hold the executable where the manifests say.
open(my $list, '-|', 'cmake', '-E', 'tar', 'tf', "$dir/$zip") or fail("cannot list $zip");
my @members = <$list>;
close($list) or fail("cannot list $zip");
chomp(@members);
grep { $_ eq "$top/$name.exe" } @members or fail("$zip holds no $top/$name.exe");

my %resource;
open(my $fields, '-|', $^X, dirname($0) . '/windows-resources.pl', 'version', $exe)
  or fail("cannot read the version resource of $exe");
binmode($fields, ':encoding(UTF-8)');
while (<$fields>) {
  chomp;
  $resource{$1} = $2 if /^040904b0\.(\w+)=(.*)$/;
}
close($fields) or fail("cannot read the version resource of $exe");
for my $field (qw(CompanyName LegalCopyright FileDescription ProductVersion)) {
  defined $resource{$field} or fail("$exe has no $field");
}
$resource{ProductVersion} eq $version
  or fail("$exe is version $resource{ProductVersion}, not $version");

my $digest = Digest::SHA->new(256)->addfile("$dir/$zip", 'b')->hexdigest;

sub write_file {
  my ($path, $text) = @_;
  open(my $out, '>:encoding(UTF-8)', $path) or fail("cannot write $path: $!");
  print $out $text;
  close($out) or fail("cannot write $path: $!");
}
sub quoted { my $t = shift; $t =~ s/'/''/g; return "'$t'"; }
# A YAML document: a schema comment, then key-value lines; a value that is
# an array reference is a list of mappings, each a list of key-value pairs.
sub yaml {
  my ($schema, @pairs) = @_;
  my $text = "# yaml-language-server: \$schema=https://aka.ms/winget-manifest.$schema.1.6.0.schema.json\n";
  while (my ($key, $value) = splice(@pairs, 0, 2)) {
    if (ref $value) {
      $text .= "$key:\n";
      for my $item (@$value) {
        my @fields = @$item;
        my $lead = '  - ';
        while (my ($k, $v) = splice(@fields, 0, 2)) {
          $text .= "$lead$k: " . quoted($v) . "\n";
          $lead = '    ';
        }
      }
    } else {
      $text .= "$key: " . quoted($value) . "\n";
    }
  }
  return $text;
}
my @package = (PackageIdentifier => $identifier, PackageVersion => $version);
mkdir("$dir/winget") or fail("cannot make $dir/winget: $!");
write_file("$dir/winget/$identifier.yaml", yaml('version', @package,
  DefaultLocale => 'en-US', ManifestType => 'version', ManifestVersion => '1.6.0'));
write_file("$dir/winget/$identifier.installer.yaml", yaml('installer', @package,
  InstallerType => 'zip',
  NestedInstallerType => 'portable',
  NestedInstallerFiles => [[RelativeFilePath => "$top\\$name.exe", PortableCommandAlias => $name]],
  # Under the user's profile, which the user can write: the self-update
  # replaces the executable in place.
  Scope => 'user',
  Installers => [[Architecture => 'x64', InstallerUrl => "$base_url/$zip", InstallerSha256 => uc($digest)]],
  ManifestType => 'installer', ManifestVersion => '1.6.0'));
write_file("$dir/winget/$identifier.locale.en-US.yaml", yaml('defaultLocale', @package,
  PackageLocale => 'en-US',
  Publisher => $resource{CompanyName},
  PackageName => $name,
  # As the Debian package's copyright file states it.
  License => 'Proprietary',
  Copyright => $resource{LegalCopyright},
  ShortDescription => $resource{FileDescription},
  ManifestType => 'defaultLocale', ManifestVersion => '1.6.0'));

# Scoop: members in the order its own manifests use. checkver finds the newest
# version in the published SHA256SUMS, autoupdate takes the zip's hash from it.
my $json = JSON::PP->new->allow_nonref->ascii;
my $q = sub { return $json->encode(shift); };
my $scoop_top = "$name-\$version-windows-x86_64";
mkdir("$dir/scoop") or fail("cannot make $dir/scoop: $!");
write_file("$dir/scoop/$name.json", join("\n",
  '{',
  '    "version": ' . $q->($version) . ',',
  '    "description": ' . $q->($resource{FileDescription}) . ',',
  '    "homepage": ' . $q->($base_url) . ',',
  '    "license": "Proprietary",',
  '    "url": ' . $q->("$base_url/$zip") . ',',
  '    "hash": ' . $q->($digest) . ',',
  '    "extract_dir": ' . $q->($top) . ',',
  '    "bin": ' . $q->("$name.exe") . ',',
  '    "checkver": {',
  '        "url": ' . $q->("$base_url/SHA256SUMS") . ',',
  '        "regex": ' . $q->("$name-([0-9A-Za-z.+~_-]+)-windows-x86_64\\.zip") ,
  '    },',
  '    "autoupdate": {',
  '        "url": ' . $q->("$base_url/$scoop_top.zip") . ',',
  '        "extract_dir": ' . $q->($scoop_top) . ',',
  '        "hash": {',
  '            "url": ' . $q->("$base_url/SHA256SUMS"),
  '        }',
  '    }',
  '}', ''));
print "$dir/winget/$identifier.*.yaml and $dir/scoop/$name.json: $zip, SHA-256 $digest\n";
