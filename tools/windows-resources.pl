#!/usr/bin/perl
# Reads the resources of a Windows PE32+ executable, without Windows:
#   tools/windows-resources.pl list EXE       every resource: "TYPE ID LANGUAGE SIZE", numbers in hex
#   tools/windows-resources.pl version EXE    the version resource (type 16, id 1), one field a line
#   tools/windows-resources.pl manifest EXE   the application manifest (type 24, id 1), its bytes
# The version resource is printed as
#   fixed.FileVersion=A.B.C.D, fixed.ProductVersion=A.B.C.D, fixed.FileFlagsMask=0x..,
#   fixed.FileFlags=0x.., fixed.FileOS=0x.., fixed.FileType=0x.., fixed.FileSubtype=0x..,
#   fixed.FileDate=0x.. (VS_FIXEDFILEINFO, in its order), then each string table's
#   strings as TABLE.KEY=VALUE (TABLE in lower case, VALUE in UTF-8 without its
#   final NUL), then translation=LANGUAGE CODEPAGE for each pair of VarFileInfo.
# Anything malformed (a structure that leaves its parent or the file, a missing
# resource, a wrong signature) ends the reader with a message and status 1.
use strict;
use warnings;
use Encode qw(decode);

sub fail { print STDERR "$0: @_\n"; exit 1; }
@ARGV == 2 && $ARGV[0] =~ /^(list|version|manifest)$/
  or do { print STDERR "usage: $0 list|version|manifest EXE\n"; exit 2; };
my ($what, $exe) = @ARGV;
open(my $in, '<:raw', $exe) or fail("cannot read $exe: $!");
my $image = do { local $/; <$in> };
close($in);

# Little-endian numbers at a file offset, inside the file.
sub bytes_at {
  my ($offset, $length) = @_;
  fail("$exe ends before offset $offset + $length") if $offset < 0 || $offset + $length > length($image);
  return substr($image, $offset, $length);
}
sub u16 { return unpack('v', bytes_at($_[0], 2)); }
sub u32 { return unpack('V', bytes_at($_[0], 4)); }

fail("$exe is not an MZ file") unless bytes_at(0, 2) eq 'MZ';
my $pe = u32(0x3c);
fail("$exe has no PE header") unless bytes_at($pe, 4) eq "PE\0\0";
my $sections = u16($pe + 6);
my $optional = $pe + 24;
my $optional_size = u16($pe + 20);
fail("$exe is not PE32+") unless u16($optional) == 0x20b;
fail("$exe has no resource directory entry") if $optional_size < 112 + 3 * 8 || u32($optional + 108) < 3;
my ($resource_rva, $resource_size) = (u32($optional + 112 + 16), u32($optional + 112 + 20));
fail("$exe has no resources") if $resource_rva == 0 || $resource_size == 0;

# The file offset of RVA .. RVA + LENGTH, which one section must hold.
sub file_offset {
  my ($rva, $length) = @_;
  my $table = $optional + $optional_size;
  for my $i (0 .. $sections - 1) {
    my $entry = $table + 40 * $i;
    my ($virtual_size, $address, $raw_size, $raw) =
      (u32($entry + 8), u32($entry + 12), u32($entry + 16), u32($entry + 20));
    my $size = $raw_size < $virtual_size ? $raw_size : $virtual_size;
    return $raw + $rva - $address if $rva >= $address && $rva + $length <= $address + $size;
  }
  fail("$exe: no section holds RVA $rva + $length");
}
my $root = file_offset($resource_rva, $resource_size);

# The entries of the resource directory at OFFSET (from the root): [id, target, is_directory].
sub directory {
  my ($offset) = @_;
  fail("$exe: resource directory outside the resource section") if $offset + 16 > $resource_size;
  my $count = u16($root + $offset + 12) + u16($root + $offset + 14);
  fail("$exe: resource directory outside the resource section") if $offset + 16 + 8 * $count > $resource_size;
  my @entries;
  for my $i (0 .. $count - 1) {
    my $entry = $root + $offset + 16 + 8 * $i;
    my ($name, $target) = (u32($entry), u32($entry + 4));
    fail("$exe: a named resource entry (only numbered ones are written here)") if $name & 0x80000000;
    push @entries, [$name, $target & 0x7fffffff, ($target & 0x80000000) != 0];
  }
  return @entries;
}
# Every leaf as [type, id, language, data].
my @leaves;
for my $type (directory(0)) {
  fail("$exe: a resource type that is not a directory") unless $type->[2];
  for my $id (directory($type->[1])) {
    fail("$exe: a resource id that is not a directory") unless $id->[2];
    for my $language (directory($id->[1])) {
      fail("$exe: a resource language that is a directory") if $language->[2];
      my $leaf = $language->[1];
      fail("$exe: resource data entry outside the resource section") if $leaf + 16 > $resource_size;
      my ($rva, $size) = (u32($root + $leaf), u32($root + $leaf + 4));
      push @leaves, [$type->[0], $id->[0], $language->[0], bytes_at(file_offset($rva, $size), $size)];
    }
  }
}

if ($what eq 'list') {
  printf("%x %x %x %x\n", $_->[0], $_->[1], $_->[2], length($_->[3])) for @leaves;
  exit 0;
}
# The one resource of TYPE with id 1.
sub resource {
  my ($type, $name) = @_;
  my @found = grep { $_->[0] == $type && $_->[1] == 1 } @leaves;
  fail("$exe has no $name (resource type $type, id 1)") unless @found;
  fail("$exe has " . scalar(@found) . " ${name}s (resource type $type, id 1)") if @found > 1;
  return $found[0][3];
}
if ($what eq 'manifest') {
  binmode(STDOUT, ':raw');
  print resource(24, 'application manifest');
  exit 0;
}

# VS_VERSIONINFO: nested blocks of wLength, wValueLength, wType, a NUL-ended
# UTF-16 key, then (4-byte aligned) the value and the children.
my $version = resource(16, 'version resource');
sub aligned { return ($_[0] + 3) & ~3; }
# The block at OFFSET ending at most at LIMIT: (key, value bytes, type, children offset, end).
sub block {
  my ($offset, $limit) = @_;
  fail("$exe: version block at $offset leaves its parent") if $offset + 6 > $limit;
  my ($length, $value_length, $type) = unpack('vvv', substr($version, $offset, 6));
  my $end = $offset + $length;
  fail("$exe: version block at $offset leaves its parent") if $length < 6 || $end > $limit;
  my $key_end = $offset + 6;
  $key_end += 2 while $key_end + 2 <= $end && substr($version, $key_end, 2) ne "\0\0";
  fail("$exe: version block key at $offset has no end") if $key_end + 2 > $end;
  my $key = decode('UTF-16LE', substr($version, $offset + 6, $key_end - $offset - 6));
  my $value_start = aligned($key_end + 2);
  my $value_bytes = $type == 1 ? 2 * $value_length : $value_length;
  fail("$exe: the value of version block '$key' leaves it") if $value_start + $value_bytes > $end;
  return ($key, substr($version, $value_start, $value_bytes), $type, aligned($value_start + $value_bytes), $end);
}
# The children of a block: [key, value, type, children offset, end].
sub children {
  my ($start, $end) = @_;
  my @found;
  for (my $at = $start; $at < $end; ) {
    my @child = block($at, $end);
    push @found, \@child;
    $at = aligned($child[4]);
  }
  return @found;
}

my ($key, $fixed, undef, $children, $end) = block(0, length($version));
fail("$exe: the version resource's key is '$key', not VS_VERSION_INFO") unless $key eq 'VS_VERSION_INFO';
fail("$exe: VS_FIXEDFILEINFO is " . length($fixed) . " bytes, not 52") unless length($fixed) == 52;
my @f = unpack('V13', $fixed);
fail(sprintf("$exe: VS_FIXEDFILEINFO signature 0x%08x", $f[0])) unless $f[0] == 0xfeef04bd;
sub four { return join('.', $_[0] >> 16, $_[0] & 0xffff, $_[1] >> 16, $_[1] & 0xffff); }
print "fixed.FileVersion=", four(@f[2, 3]), "\n";
print "fixed.ProductVersion=", four(@f[4, 5]), "\n";
printf("fixed.%s=0x%x\n", $_->[0], $f[$_->[1]])
  for ['FileFlagsMask', 6], ['FileFlags', 7], ['FileOS', 8], ['FileType', 9], ['FileSubtype', 10];
printf("fixed.FileDate=0x%x\n", $f[11] * 2**32 + $f[12]);

binmode(STDOUT, ':encoding(UTF-8)');
my @translations;
for my $info (children($children, $end)) {
  if ($info->[0] eq 'StringFileInfo') {
    for my $table (children($info->[3], $info->[4])) {
      for my $string (children($table->[3], $table->[4])) {
        fail("$exe: string '$string->[0]' is not text") unless $string->[2] == 1;
        (my $text = decode('UTF-16LE', $string->[1])) =~ s/\0\z//;
        print lc($table->[0]), ".$string->[0]=$text\n";
      }
    }
  } elsif ($info->[0] eq 'VarFileInfo') {
    for my $var (children($info->[3], $info->[4])) {
      next unless $var->[0] eq 'Translation';
      my @pairs = unpack('v*', $var->[1]);
      push @translations, sprintf('%04x %04x', @pairs[2 * $_, 2 * $_ + 1]) for 0 .. @pairs / 2 - 1;
    }
  } else {
    fail("$exe: unknown version block '$info->[0]'");
  }
}
print "translation=$_\n" for @translations;
