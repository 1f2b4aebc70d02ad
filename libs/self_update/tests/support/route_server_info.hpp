#pragma once

// The route server (route_server_main.cpp) as the network tests of both
// builds see it: CTest starts one around them and names the file in which
// it wrote its ports in BRENQUIL_TEST_ROUTE_SERVER_INFO. The Linux build's
// tests reach it natively, the Windows build's from wine over the loopback
// interface both share. No OpenSSL or Asio here: this part builds for
// Windows too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace self_update::test_support {

struct RouteServer {
  int http_port = 0;
  int https_port = 0;         // certificate issued by the test CA
  int untrusted_port = 0;     // self-signed certificate for the same names
  int closed_port = 0;        // connections refused
  std::string ca_pem;         // the test CA certificate
  std::string server_pem;     // the HTTPS server's certificate, then the CA's
  std::string untrusted_pem;  // the untrusted server's certificate
  std::string expired_pem;    // lapsed, for the HTTPS server's names; then the CA's

  // "<scheme>://<host>:<port><path>" on the server's plain and TLS ports.
  std::string http(std::string_view path, std::string_view host = "127.0.0.1") const;
  std::string https(std::string_view path, std::string_view host = "127.0.0.1") const;
  static std::string url(std::string_view scheme, std::string_view host, int port,
                         std::string_view path);
};

// The route server CTest started, read once from its info file; nullopt
// when the variable is unset or the file or a certificate cannot be read.
const std::optional<RouteServer>& route_server();

// Byte `index` of the route server's generated bodies (the pattern of
// test_server.cpp), and the SHA-256 (64 lower-case hex digits) of `prefix`
// followed by the first `size` of them.
std::uint8_t route_pattern_byte(std::uint64_t index);
std::string route_pattern_sha256_hex(std::string_view prefix, std::uint64_t size);

// Platform seam of the tests (test_platform_<platform>.cpp).
// The path under which this process opens the file the native route server
// named `path`: the same on Linux; under wine, a path from the root of the
// machine running wine is reached through drive Z:.
std::string host_path(const std::string& path);
// Sets the process's environment variable `name` to `value`, or removes it
// when `value` is null.
void set_environment(const char* name, const char* value);

}  // namespace self_update::test_support
