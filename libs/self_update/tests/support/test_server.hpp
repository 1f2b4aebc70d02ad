#pragma once

// A loopback HTTP/HTTPS server for tests of the self-update's network side,
// and a throw-away certificate authority to run it with TLS.
//
//   TestPki pki = make_test_pki();
//   TestServer server([](const TestRequest&) { return TestResponse{.body = "hi"}; },
//                     pki.server);                         // omit for plain HTTP
//   HttpClientOptions options;
//   options.ca_pem_override = pki.ca_pem;                  // trust only the test CA
//   ... client->get(server.url("/file"), ...);
//
// Each connection serves one request and then closes ("Connection: close").

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace self_update::testing {

struct TestRequest {
  std::string method;
  std::string target;  // as sent, e.g. "/file?x=1"
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header field named `name` (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct TestResponse {
  enum class Stall {
    never,
    before_head,  // accept the request, then send nothing
    after_body,   // send the head and `body`, then nothing more
  };

  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // extra fields of the head
  std::string body;                                          // sent first
  std::uint64_t generated_bytes = 0;  // then this many bytes of the pattern below
  bool chunked = false;               // chunked transfer coding instead of Content-Length
  std::optional<std::uint64_t> declared_length;  // Content-Length to claim instead of the truth
  Stall stall = Stall::never;  // a stalled response waits for release_stalls() or the end
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

// A certificate chain and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

struct TestPki {
  std::string ca_pem;  // the test authority, to pass as the client's trust anchor
  TlsIdentity server;  // for localhost and 127.0.0.1, issued by the test authority
  TlsIdentity
      untrusted_server;  // for the same names, self-signed: refused by a client trusting ca_pem
};

// Fresh P-256 keys and certificates valid from an hour ago for a day.
// Aborts the test program if OpenSSL fails.
TestPki make_test_pki();

// Listens on 127.0.0.1 on a free port until destroyed; serves HTTPS when
// `tls` is given. `handler` is called on the connection's own thread, one
// thread per connection, so it must be thread-safe.
class TestServer {
 public:
  explicit TestServer(TestHandler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~TestServer();  // releases stalled responses, stops listening, joins all threads
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // "http://<host>:<port><path>" (https for a TLS server); `path` starts with "/".
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  // Every request received so far, in arrival order.
  std::vector<TestRequest> requests() const;
  // Blocks until `count` responses in total have stalled.
  void wait_for_stalls(int count) const;
  // Lets every stalled response (now and later) end by closing its connection.
  void release_stalls();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Byte `index` of the generated body pattern (not periodic on any power of two).
std::uint8_t pattern_byte(std::uint64_t index);
// SHA-256 of the first `size` pattern bytes, as 64 lower-case hex digits.
std::string pattern_sha256_hex(std::uint64_t size);

}  // namespace self_update::testing
