/*
 * Tells tests how to reach a test server and computes the digest of a repeatable byte pattern. The
 * server's ports and certificates come from a file of key=value lines named by an environment
 * variable, read on first use and then kept for the whole process. If the variable or a needed
 * entry is missing, callers get an empty optional instead of a half-filled server. The URL
 * builders combine those ports with a host and path; the pattern functions do not depend on the
 * server.
 */
#include "support/route_server_info.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"

namespace self_update::test_support {
namespace {

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(host_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file counts as unreadable.
  if (text.str().empty()) return std::nullopt;
  return text.str();
}

}  // namespace

std::string RouteServer::http(std::string_view path, std::string_view host) const {
  return url("http", host, http_port, path);
}

std::string RouteServer::https(std::string_view path, std::string_view host) const {
  return url("https", host, https_port, path);
}

std::string RouteServer::url(std::string_view scheme, std::string_view host, int port,
                             std::string_view path) {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port) +
         std::string(path);
}

const std::optional<RouteServer>& route_server() {
  // Initialised once, even with several threads calling, so later changes to the environment have
  // no effect. If stoi throws on a malformed port, the next call tries again.
  static const std::optional<RouteServer> server = []() -> std::optional<RouteServer> {
    const char* info_path = std::getenv("BRENQUIL_TEST_ROUTE_SERVER_INFO");
    if (info_path == nullptr) return std::nullopt;
    std::ifstream info(host_path(info_path));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(info, line);) {
      const auto equals = line.find('=');
      // Splits at the first equals sign, so a value may contain more of them. Lines without one
      // are skipped, and a repeated key keeps its last value.
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    RouteServer found;
    for (auto [key, port] :
         {std::pair{"http_port", &found.http_port}, std::pair{"https_port", &found.https_port},
          std::pair{"untrusted_port", &found.untrusted_port},
          std::pair{"closed_port", &found.closed_port}}) {
      if (!values.contains(key)) return std::nullopt;
      *port = std::stoi(values[key]);
    }
    for (auto [key, pem] :
         {std::pair{"ca_pem_path", &found.ca_pem}, std::pair{"server_pem_path", &found.server_pem},
          std::pair{"untrusted_pem_path", &found.untrusted_pem},
          std::pair{"expired_pem_path", &found.expired_pem}}) {
      auto text = read_text(values[key]);
      if (!text) return std::nullopt;
      *pem = std::move(*text);
    }
    return found;
  }();
  return server;
}

std::uint8_t route_pattern_byte(std::uint64_t index) {
  // The remainder makes the pattern repeat every 65,521 bytes and keeps the product well within 64
  // bits. Index 1 gives 2,654,435,761, shifted to 324,027, whose low byte is 187.
  const std::uint64_t x = (index % 65'521) * 2'654'435'761ULL;
  return static_cast<std::uint8_t>(x >> 13);
}

std::string route_pattern_sha256_hex(std::string_view prefix, std::uint64_t size) {
  digest::Sha256 hasher;
  hasher.update(prefix);
  std::vector<std::uint8_t> piece;
  // Only the inner loop advances done. A size of 100,000 is hashed as pieces of 65,536 and 34,464
  // bytes, which bounds the memory used without changing the digest; size 0 hashes the prefix
  // alone.
  for (std::uint64_t done = 0; done < size;) {
    piece.clear();
    for (; done < size && piece.size() < 65'536; ++done) piece.push_back(route_pattern_byte(done));
    hasher.update(piece);
  }
  return digest::to_hex(hasher.finish());
}

}  // namespace self_update::test_support
