// A loopback HTTP and HTTPS server with a fixed table of routes, for the
// network tests of the Windows build. Those run under wine, where the
// OpenSSL-based TestServer cannot; this native program serves them over the
// loopback interface both share.
//
//   self_update_route_server INFO_FILE [--parent-pid PID] [--lifetime-seconds N]
//                            [--serve-file NAME=PATH]...
//
// Once listening it writes the test CA certificate to INFO_FILE.ca.pem, the
// certificates of its trusted and untrusted HTTPS servers to
// INFO_FILE.server.pem and INFO_FILE.untrusted.pem, the lapsed certificate
// of its expired one to INFO_FILE.expired.pem, and then INFO_FILE
// (atomically, so its presence means "ready"), lines of "key=value":
//   http_port       plain HTTP
//   https_port      HTTPS with a certificate for localhost and 127.0.0.1
//                   issued by the test CA
//   untrusted_port  HTTPS with a self-signed certificate for the same names
//   expired_port    HTTPS with the lapsed certificate of expired_pem_path
//   other_host_port HTTPS with a certificate issued by the test CA for
//                   updates.example only
//   closed_port     a port bound but not listening: connections are refused
//   ca_pem_path     the test CA certificate (PEM)
//   server_pem_path     the https_port server's certificate, then the CA's (PEM)
//   untrusted_pem_path  the untrusted_port server's certificate (PEM)
//   expired_pem_path    the https_port server's names and key, issued by the
//                       test CA but lapsed, then the CA's certificate (PEM)
// It exits on SIGTERM or SIGINT, when process PID is gone, or after N seconds
// (default 1800), whichever comes first, so that it never outlives a test run.
//
// Routes (every server serves all of them; a request in proxy form, with
// "http://host:port" before the path, is served as its path):
//   /ok                 200, body "hello"
//   /big/<n>            n bytes of the pattern, with Content-Length
//   /chunked/<n>        chunked: "head-" then n bytes of the pattern
//   /status/<code>      that status, body "status"
//   /redirect/<n>       302 to "/redirect/<n-1>" (relative); "/redirect/0": "arrived"
//   /rel/a/b            302 to "../../ok"
//   /slow-redirect/<n>  after 150 ms, 302 to "/slow-redirect/<n-1>"; "/slow-redirect/0": "arrived"
//   /to-plain/<host>    301 to "http://<host>:<http_port>/ok"
//   /location/<value>   302 with "Location: <value>", the rest of the path as it is
//   /stall-head         sends nothing back
//   /stall-body         Content-Length 1000000, sends "partial", then nothing
//   /declared/<n>       Content-Length n, sends "x", then nothing
//   /truncated          Content-Length 1000, sends "partial", then closes
//   /gzip               Content-Encoding gzip, body "not really gzip" (not gzip)
//   /identity           Content-Encoding "Identity", body "plain"
//   /two-encodings      Content-Encoding fields "identity" and "gzip", body "not really gzip"
//   /headers            the request's header names, lower case, one per line
//   /user-agent         the value of each User-Agent field of the request, one per line
//   /method             the request's method
//   /via-proxy          "proxied" when asked in proxy form, else "direct"
//   /files/<NAME>       the contents of the file given as --serve-file NAME=PATH,
//                       read at each request (for whole updates of a built program)
// Anything else: 404, body "no such route".

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "self_update/testing/test_server.hpp"

namespace {

using self_update::test_support::TestRequest;
using self_update::test_support::TestResponse;
using self_update::test_support::TestServer;

std::atomic<bool> stop_requested{false};
std::atomic<std::uint16_t> http_port{0};

void on_signal(int) { stop_requested = true; }

std::optional<std::uint64_t> number_after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = path.substr(prefix.size());
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string lower_case(std::string_view text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

TestResponse body(std::string text) {
  TestResponse response;
  response.body = std::move(text);
  return response;
}

TestResponse redirect(int status, std::string location) {
  TestResponse response;
  response.status = status;
  response.reason = status == 301 ? "Moved Permanently" : "Found";
  response.headers = {{"Location", std::move(location)}};
  response.body = "moved";
  return response;
}

// NAME=PATH pairs from the command line, set before the servers start.
std::vector<std::pair<std::string, std::filesystem::path>> served_files;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TestResponse route(const TestRequest& request) {
  std::string_view path = request.target;
  bool proxy_form = false;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (!path.starts_with(scheme)) continue;
    proxy_form = true;
    const std::size_t slash = path.find('/', scheme.size());
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }

  if (path == "/ok") return body("hello");
  if (path.starts_with("/files/")) {
    for (const auto& [name, file] : served_files) {
      if (path.substr(7) != name) continue;
      if (auto contents = read_whole_file(file)) return body(std::move(*contents));
    }
  }
  if (path == "/via-proxy") return body(proxy_form ? "proxied" : "direct");
  if (const auto n = number_after(path, "/big/")) {
    TestResponse response;
    response.generated_bytes = *n;
    return response;
  }
  if (const auto n = number_after(path, "/chunked/")) {
    TestResponse response = body("head-");
    response.chunked = true;
    response.generated_bytes = *n;
    return response;
  }
  if (const auto code = number_after(path, "/status/"); code && *code >= 200 && *code <= 999) {
    TestResponse response = body("status");
    response.status = static_cast<int>(*code);
    response.reason = "Whatever";
    return response;
  }
  if (const auto n = number_after(path, "/redirect/")) {
    if (*n == 0) return body("arrived");
    return redirect(302, "/redirect/" + std::to_string(*n - 1));
  }
  if (path == "/rel/a/b") return redirect(302, "../../ok");
  if (const auto n = number_after(path, "/slow-redirect/")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (*n == 0) return body("arrived");
    return redirect(302, "/slow-redirect/" + std::to_string(*n - 1));
  }
  if (path.starts_with("/location/")) return redirect(302, std::string(path.substr(10)));
  if (path.starts_with("/to-plain/")) {
    return redirect(301, "http://" + std::string(path.substr(10)) + ":" +
                             std::to_string(http_port.load()) + "/ok");
  }
  if (path == "/stall-head") {
    TestResponse response;
    response.stall = TestResponse::Stall::before_head;
    return response;
  }
  if (path == "/stall-body") {
    TestResponse response = body("partial");
    response.declared_length = 1'000'000;
    response.stall = TestResponse::Stall::after_body;
    return response;
  }
  if (const auto n = number_after(path, "/declared/")) {
    TestResponse response = body("x");
    response.declared_length = *n;
    response.stall = TestResponse::Stall::after_body;
    return response;
  }
  if (path == "/truncated") {
    TestResponse response = body("partial");
    response.declared_length = 1000;
    return response;
  }
  if (path == "/gzip") {
    TestResponse response = body("not really gzip");
    response.headers = {{"Content-Encoding", "gzip"}};
    return response;
  }
  if (path == "/identity") {
    TestResponse response = body("plain");
    response.headers = {{"Content-Encoding", "Identity"}};
    return response;
  }
  if (path == "/two-encodings") {
    TestResponse response = body("not really gzip");
    response.headers = {{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}};
    return response;
  }
  if (path == "/user-agent") {
    std::string values;
    for (const auto& [name, value] : request.headers) {
      if (lower_case(name) == "user-agent") values += value + "\n";
    }
    return body(std::move(values));
  }
  if (path == "/method") return body(request.method);
  if (path == "/headers") {
    std::string names;
    for (const auto& [name, value] : request.headers) names += lower_case(name) + '\n';
    return body(std::move(names));
  }
  TestResponse missing = body("no such route");
  missing.status = 404;
  missing.reason = "Not Found";
  return missing;
}

// A socket bound to a loopback port without listening: connections to that
// port are refused for as long as it stays open.
int bind_closed_port(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int usage() {
  std::fprintf(stderr,
               "usage: self_update_route_server INFO_FILE [--parent-pid PID] "
               "[--lifetime-seconds N] [--serve-file NAME=PATH]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path info_path = argv[1];
  long parent = 0;
  long lifetime_seconds = 1800;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--parent-pid") {
      parent = std::strtol(argv[i + 1], nullptr, 10);
    } else if (flag == "--lifetime-seconds") {
      lifetime_seconds = std::strtol(argv[i + 1], nullptr, 10);
    } else if (flag == "--serve-file") {
      const std::string_view pair = argv[i + 1];
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) return usage();
      served_files.emplace_back(std::string(pair.substr(0, equals)),
                                std::filesystem::path(pair.substr(equals + 1)));
    } else {
      return usage();
    }
  }
  if (argc % 2 != 0) return usage();

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto pki = self_update::test_support::make_test_pki();
  // Each request is logged (to standard output) with the server it reached.
  const auto logged = [](const char* server) {
    return [server](const TestRequest& request) {
      std::printf("%s: %s %s\n", server, request.method.c_str(), request.target.c_str());
      std::fflush(stdout);
      return route(request);
    };
  };
  TestServer plain(logged("http"));
  TestServer secure(logged("https"), pki.server);
  TestServer untrusted(logged("untrusted"), pki.untrusted_server);
  TestServer expired(logged("expired"), pki.expired_server);
  TestServer other_host(logged("other-host"), pki.other_host_server);
  http_port = plain.port();
  std::uint16_t closed_port = 0;
  const int closed = bind_closed_port(closed_port);
  if (closed < 0) {
    std::perror("route server: binding the closed port");
    return 1;
  }

  const std::filesystem::path ca_path = info_path.string() + ".ca.pem";
  const std::filesystem::path server_path = info_path.string() + ".server.pem";
  const std::filesystem::path untrusted_path = info_path.string() + ".untrusted.pem";
  const std::filesystem::path expired_path = info_path.string() + ".expired.pem";
  const std::filesystem::path partial = info_path.string() + ".partial";
  const std::string info =
      "http_port=" + std::to_string(plain.port()) + "\n" +
      "https_port=" + std::to_string(secure.port()) + "\n" +
      "untrusted_port=" + std::to_string(untrusted.port()) + "\n" +
      "expired_port=" + std::to_string(expired.port()) + "\n" +
      "other_host_port=" + std::to_string(other_host.port()) + "\n" +
      "closed_port=" + std::to_string(closed_port) + "\n" +
      "ca_pem_path=" + std::filesystem::absolute(ca_path).string() + "\n" +
      "server_pem_path=" + std::filesystem::absolute(server_path).string() + "\n" +
      "untrusted_pem_path=" + std::filesystem::absolute(untrusted_path).string() + "\n" +
      "expired_pem_path=" + std::filesystem::absolute(expired_path).string() + "\n";
  std::error_code ec;
  if (!write_file(ca_path, pki.ca_pem) || !write_file(server_path, pki.server.certificate_pem) ||
      !write_file(untrusted_path, pki.untrusted_server.certificate_pem) ||
      !write_file(expired_path, pki.expired_server.certificate_pem) || !write_file(partial, info) ||
      (std::filesystem::rename(partial, info_path, ec), ec)) {
    std::fprintf(stderr, "route server: cannot write %s\n", info_path.c_str());
    return 1;
  }
  std::printf("route server ready: %s", info.c_str());
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime_seconds);
  while (!stop_requested && std::chrono::steady_clock::now() < end) {
    if (parent > 0 && ::kill(static_cast<pid_t>(parent), 0) != 0 && errno == ESRCH) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::filesystem::remove(info_path, ec);
  for (const auto& path : {ca_path, server_path, untrusted_path}) std::filesystem::remove(path, ec);
  // Connections may still be open (a client that never sent its request
  // blocks its connection's thread): leave without waiting for them.
  std::fflush(stdout);
  std::_Exit(0);
}
