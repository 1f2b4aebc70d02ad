#pragma once

// URLs with the host the parser must find or the error it must refuse them
// with. url_test.cpp checks the parser against them; url_curl_test.cpp
// checks that libcurl agrees, or accepts exactly the URLs listed as refused
// here only.

#include <string_view>

namespace self_update::test_support {

struct AcceptedUrl {
  std::string_view url;
  std::string_view host;
};

struct RefusedUrl {
  std::string_view url;
  std::string_view error;
};

inline constexpr std::string_view BAD_BYTE =
    "URL contains a space, control character, backslash or non-ASCII byte";
inline constexpr std::string_view BAD_SCHEME = "URL is not http or https";
inline constexpr std::string_view NO_SLASHES = "URL lacks \"//\" after its scheme";
inline constexpr std::string_view TWO_ATS = "URL has more than one '@' before its host";
inline constexpr std::string_view BAD_USER = "URL has a bad user name or password";
inline constexpr std::string_view BAD_PERCENT = "URL has a bad percent-encoding";
inline constexpr std::string_view NO_HOST = "URL has no host";
inline constexpr std::string_view BAD_NAME = "URL has a bad host name";
inline constexpr std::string_view NUMERIC_HOST =
    "URL has a numeric host that is not a dotted-decimal IPv4 address";
inline constexpr std::string_view BAD_IPV6 = "URL has a bad IPv6 address";
inline constexpr std::string_view IPV6_FORM =
    "URL has an IPv6 address not in its shortest lower-case form";
inline constexpr std::string_view BAD_PORT = "URL has a bad port";

inline constexpr AcceptedUrl ACCEPTED_URLS[] = {
    {"http://localhost", "localhost"},
    {"http://localhost/", "localhost"},
    {"https://127.0.0.1:8443", "127.0.0.1"},
    {"http://0.0.0.0/", "0.0.0.0"},
    {"https://updates.example.org?x=1", "updates.example.org"},
    // The user part ends at the '@'; the host follows it.
    {"http://localhost:1@evil.example/", "evil.example"},
    {"http://localhost@evil.example:8080/x", "evil.example"},
    {"http://user:p%40ss@localhost/", "localhost"},
    {"http://@localhost/", "localhost"},
    {"http://:@localhost/", "localhost"},
    // The authority ends at the first '/', '?' or '#'.
    {"http://localhost#@evil.example/", "localhost"},
    {"http://localhost?@evil.example/", "localhost"},
    {"http://localhost/@evil.example/", "localhost"},
    {"https://updates.example.org/p?q=@x#f@g", "updates.example.org"},
    {"http://localhost/a#b#c", "localhost"},
    // Ports.
    {"http://localhost:0/", "localhost"},
    {"http://localhost:65535/", "localhost"},
    {"http://localhost:/", "localhost"},
    {"http://localhost:080/", "localhost"},
    // IPv6 literals in their shortest form.
    {"http://[::1]/", "[::1]"},
    {"http://[::1]:8080/", "[::1]"},
    {"http://[::1]:/", "[::1]"},
    {"http://[::]/", "[::]"},
    {"http://[fe80::]/", "[fe80::]"},
    {"http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
    {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]"},
    {"http://user:pass@[::1]:8080/x?y#z", "[::1]"},
    // Case is kept in the host, not in the scheme.
    {"HTTP://LOCALHOST/", "LOCALHOST"},
    {"HtTpS://Updates.Example.ORG/A", "Updates.Example.ORG"},
    // Names.
    {"http://127.0.0.1.evil/", "127.0.0.1.evil"},
    {"http://localhost./", "localhost."},
    {"http://a_b.example/", "a_b.example"},
    {"http://-a/", "-a"},
    {"http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
    // Paths and queries.
    {"http://localhost/a%20b?c%41", "localhost"},
    {"http://localhost/?a[]=1|2", "localhost"},
};

// Refused here and by libcurl.
inline constexpr RefusedUrl REFUSED_URLS[] = {
    {"", BAD_SCHEME},
    {"localhost/", BAD_SCHEME},
    {"//localhost/", BAD_SCHEME},
    {"ftp://localhost/", BAD_SCHEME},
    {"file:///etc/passwd", BAD_SCHEME},
    {"http:localhost/", NO_SLASHES},
    {"http://", NO_HOST},
    {"https://", NO_HOST},
    {"https:///", NO_HOST},
    {"http://localhost:1@/", NO_HOST},
    {"http://::1/", NO_HOST},
    {"http://a@b@evil.example/", TWO_ATS},
    {"http://a:b@c:d@evil.example/", TWO_ATS},
    {"http://localhost:65536/", BAD_PORT},
    {"http://localhost:-1/", BAD_PORT},
    {"http://localhost:1a/", BAD_PORT},
    {"http://localhost:99999999999999999999/", BAD_PORT},
    {"http://x:1:2/", BAD_PORT},
    {"http://[::1]:65536/", BAD_PORT},
    {"http://[::1]x/", BAD_PORT},
    {"http://[::1", BAD_IPV6},
    {"http://[]/", BAD_IPV6},
    {"http://[v1.x]/", BAD_IPV6},
    {"http://[1::2::3]/", BAD_IPV6},
    {"http://[:::]/", BAD_IPV6},
    {"http://[1:2:3:4:5:6:7:8:9]/", BAD_IPV6},
    {"http://[12345::]/", BAD_IPV6},
    {"http://[::ffff:1.2.3]/", BAD_IPV6},
    {"http://[::ffff:127.000.0.1]/", BAD_IPV6},
    {"http://local%2fhost/", BAD_NAME},
    {"http://a!b.example/", BAD_NAME},
    {"http://a{b.example/", BAD_NAME},
    {"http://a]b/", BAD_NAME},
    {"http://local\\host/", BAD_BYTE},
    {" http://localhost/", BAD_BYTE},
    {"http://localhost/ ", BAD_BYTE},
    {"http://local host/", BAD_BYTE},
    {"http://localhost/a b", BAD_BYTE},
    {"http://us er@localhost/", BAD_BYTE},
    {"\thttp://localhost/", BAD_BYTE},
    {"http://local\thost/", BAD_BYTE},
    {"http://localhost\n/", BAD_BYTE},
    {"http://localhost/\x01", BAD_BYTE},
    {"http://localhost/\x7f", BAD_BYTE},
};

// Refused here although libcurl accepts them: where readers disagree on the
// host, or where libcurl rewrites what is written, the parser says no.
inline constexpr RefusedUrl REFUSED_BEYOND_LIBCURL[] = {
    // A backslash: libcurl reads "localhost\" as a user name, browsers read
    // the backslash as '/' and go to localhost.
    {"http://localhost\\@evil.example/", BAD_BYTE},
    {"http://localhost/a\\b", BAD_BYTE},
    {"http://localhost#\\", BAD_BYTE},
    // One or three slashes after the scheme.
    {"http:/localhost/", NO_SLASHES},
    {"http:///localhost/", NO_HOST},
    // Percent-encoded hosts, which libcurl decodes: "%6cocalhost" is localhost.
    {"http://%6cocalhost/", BAD_NAME},
    {"http://local%68ost/", BAD_NAME},
    {"http://local%zzhost/", BAD_NAME},
    {"http://%/", BAD_NAME},
    // Stray '%' and odd characters elsewhere.
    {"http://localhost/%zz", BAD_PERCENT},
    {"http://localhost/100%", BAD_PERCENT},
    {"http://user%zz@localhost/", BAD_PERCENT},
    {"http://user[@localhost/", BAD_USER},
    // Numbers that libcurl turns into another address ("127.1" into
    // 127.0.0.1) or takes for names although browsers refuse them.
    {"http://127.1/", NUMERIC_HOST},
    {"http://0x7f.0.0.1/", NUMERIC_HOST},
    {"http://0177.0.0.1/", NUMERIC_HOST},
    {"http://2130706433/", NUMERIC_HOST},
    {"http://0/", NUMERIC_HOST},
    {"http://127.000.000.001/", NUMERIC_HOST},
    {"http://127.0.0.1./", NUMERIC_HOST},
    {"http://256.0.0.1/", NUMERIC_HOST},
    {"http://1.2.3.4.5/", NUMERIC_HOST},
    {"http://evil.0x10/", NUMERIC_HOST},
    // Empty labels and characters outside letters, digits, '-' and '_'.
    {"http://./", BAD_NAME},
    {"http://.a/", BAD_NAME},
    {"http://a..b/", BAD_NAME},
    {"http://a~b.example/", BAD_NAME},
    {"http://a|b.example/", BAD_NAME},
    // IPv6 zones (libcurl drops the zone from the host) and forms libcurl
    // shortens or keeps in another case.
    {"http://[fe80::1%25eth0]/", BAD_IPV6},
    {"http://[::1%25lo]:80/", BAD_IPV6},
    {"http://[0:0:0:0:0:0:0:1]/", IPV6_FORM},
    {"http://[::FFFF]/", IPV6_FORM},
    {"http://[::ffff:7f00:1]/", IPV6_FORM},
    {"http://[1:2:3:4:5:6:7::]/", IPV6_FORM},
    // Bytes beyond ASCII: an internationalised name, a zero-width space
    // before "localhost", an accented path.
    {"http://b\xc3\xbc"
     "cher.example/",
     BAD_BYTE},
    {"http://\xe2\x80\x8blocalhost/", BAD_BYTE},
    {"http://localhost/\xc3\xa9", BAD_BYTE},
};

}  // namespace self_update::test_support
