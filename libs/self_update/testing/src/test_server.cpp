#include "self_update/testing/test_server.hpp"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <mutex>
#include <thread>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"

namespace self_update::test_support {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The largest piece of a paced body.
constexpr std::size_t PACED_PIECE_BYTES = 16 * 1024;

// The pattern repeats with a prime period, so no power-of-two piece of it
// lines up with the last one.
constexpr std::size_t PATTERN_PERIOD = 65'521;

const std::vector<std::uint8_t>& pattern_table() {
  // Two periods back to back, so any slice of up to one period is contiguous.
  static const std::vector<std::uint8_t> table = [] {
    // The furthest slice starts at 65,520 and holds 65,521 bytes, so it ends at 131,041, inside
    // the table's 131,042.
    std::vector<std::uint8_t> bytes(2 * PATTERN_PERIOD);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint64_t x = (i % PATTERN_PERIOD) * 2'654'435'761ULL;
      bytes[i] = static_cast<std::uint8_t>(x >> 13);
    }
    return bytes;
  }();
  return table;
}

// May return less than asked for, at most one period, so callers loop and advance by the size they
// got. Offset 70,000 starts at table index 4,479.
std::span<const std::uint8_t> pattern_slice(std::uint64_t offset, std::uint64_t max_size) {
  const std::size_t start = static_cast<std::size_t>(offset % PATTERN_PERIOD);
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(max_size, PATTERN_PERIOD));
  return std::span<const std::uint8_t>(pattern_table()).subspan(start, size);
}

// The sizes are compared first because std::equal takes no end for `b`. The casts matter because
// tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string head_text(const TestResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    // A declared length replaces the real one, so a response can announce more or fewer bytes than
    // it sends. A chunked response ignores it.
    const std::uint64_t length =
        response.declared_length.value_or(response.body.size() + response.generated_bytes);
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::uint8_t pattern_byte(std::uint64_t index) {
  return pattern_table()[static_cast<std::size_t>(index % PATTERN_PERIOD)];
}

// Hashes `prefix` followed by the pattern from index 0, the same order in which serve() sends
// `body` and then the generated bytes. A size of 100,000 takes two slices, 65,521 and 34,479
// bytes.
std::string pattern_sha256_hex(std::uint64_t size, std::string_view prefix) {
  digest::Sha256 hasher;
  hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(prefix.data()),
                                              prefix.size()));
  for (std::uint64_t done = 0; done < size;) {
    const auto slice = pattern_slice(done, size - done);
    hasher.update(slice);
    done += slice.size();
  }
  return digest::to_hex(hasher.finish());
}

// The threads use this object through a raw pointer, so the destructor of TestServer joins them
// all before it is freed.
struct TestServer::Impl {
  TestHandler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread accept_thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  // Signals a new stall, the release and the shutdown alike, so each waiter checks its own
  // condition and notifiers wake everyone.
  mutable std::condition_variable changed;
  std::vector<std::thread> connections;  // guarded by mutex
  std::vector<TestRequest> requests;     // guarded by mutex
  int stalls = 0;                        // guarded by mutex
  bool released = false;                 // guarded by mutex
  bool stopping = false;                 // guarded by mutex

  // Accepts connections until `stopping` is set (the destructor then makes
  // one last connection to wake the blocked accept).
  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      std::error_code ec;
      acceptor.accept(socket, ec);
      // Locked only after accept returns, so a blocked accept holds nobody up. `stopping` is
      // checked under the same lock that guards `connections`, and before `ec`, so the wake-up
      // connection is dropped unserved.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      connections.emplace_back(
          [this, s = std::move(socket)]() mutable { serve_connection(std::move(s)); });
    }
  }

  // The TLS stream only borrows the socket, so the close at the end serves both branches. After a
  // failed handshake no request is recorded.
  void serve_connection(tcp::socket socket) {
    std::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(stream);
    } else {
      serve(socket);
    }
    socket.close(ec);
  }

  template <class Stream>
  void serve(Stream& stream) {
    std::error_code ec;
    asio::streambuf input;
    // A client that closes before the blank line leaves no recorded request.
    asio::read_until(stream, input, "\r\n\r\n", ec);
    if (ec) return;
    TestRequest request;
    std::istream lines(&input);
    std::string line;
    std::getline(lines, line);
    {
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the method "GET" and the
      // two-character target "/a".
      const auto first = line.find(' ');
      const auto second = line.find(' ', first + 1);
      request.method = line.substr(0, first);
      request.target = line.substr(first + 1, second - first - 1);
    }
    // getline removes only the "\n", so the blank line that ends the head arrives as "\r".
    while (std::getline(lines, line) && line != "\r") {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), std::move(value));
    }
    {
      // Recorded before the handler runs, so a test that has seen the response or the stall also
      // finds its request in requests().
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }

    // Runs without the mutex on the connection's own thread, so a handler may be called by several
    // connections at once.
    const TestResponse response = handler(request);
    if (response.stall == TestResponse::Stall::before_head) return stall();
    if (response.first_byte_delay.count() > 0 &&
        !pause_until(Clock::now() + response.first_byte_delay)) {
      return;
    }

    // Unpaced, the head carries `body`; paced, the body goes piece by piece.
    const bool paced = response.bytes_per_second != 0;
    std::string head = head_text(response);
    // An empty body must not become a chunk here: a chunk of size 0 would end the response before
    // the generated bytes. "hello" becomes "5\r\nhello\r\n".
    if (!paced && response.chunked && !response.body.empty()) {
      head += to_hex_size(response.body.size()) + "\r\n" + response.body + "\r\n";
    } else if (!paced) {
      head += response.body;
    }
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return;

    // Created after the head is written, so the pace counts from here and covers body bytes only.
    BodyWriter<Stream> writer{*this, stream, response};
    const std::size_t step = paced ? PACED_PIECE_BYTES : PATTERN_PERIOD;
    if (paced) {
      const std::span<const std::uint8_t> text(
          reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size());
      for (std::size_t at = 0; at < text.size(); at += step) {
        if (!writer.send(text.subspan(at, std::min(step, text.size() - at)))) return;
      }
    }
    for (std::uint64_t sent = 0; sent < response.generated_bytes;) {
      const auto slice =
          pattern_slice(sent, std::min<std::uint64_t>(response.generated_bytes - sent, step));
      if (!writer.send(slice)) return;
      sent += slice.size();
    }
    // Comes before the closing chunk, so a chunked client keeps waiting for the end. After the
    // release the connection closes without that chunk ever being sent.
    if (response.stall == TestResponse::Stall::after_body) return stall();
    if (response.chunked) asio::write(stream, asio::buffer("0\r\n\r\n", 5), ec);
  }

  // Sends body pieces after the head, as chunks when the response is
  // chunked, each no sooner than its end is due at the response's pace.
  template <class Stream>
  struct BodyWriter {
    Impl& server;
    Stream& stream;
    const TestResponse& response;
    Clock::time_point start = Clock::now();
    std::uint64_t sent = 0;

    // False when the connection failed or the server is ending.
    bool send(std::span<const std::uint8_t> piece) {
      if (response.bytes_per_second != 0) {
        // The deadline is computed from the total sent since `start`, so time lost in one write
        // does not add up. At 65,536 bytes per second, pieces of 16,384 bytes are due after 0.25
        // s, 0.5 s and so on.
        const std::chrono::duration<double> due(static_cast<double>(sent + piece.size()) /
                                                static_cast<double>(response.bytes_per_second));
        if (!server.pause_until(start + std::chrono::duration_cast<Clock::duration>(due))) {
          return false;
        }
      }
      std::error_code ec;
      if (response.chunked) {
        const std::string size_line = to_hex_size(piece.size()) + "\r\n";
        const std::array<asio::const_buffer, 3> pieces = {asio::buffer(size_line),
                                                          asio::buffer(piece.data(), piece.size()),
                                                          asio::buffer("\r\n", 2)};
        asio::write(stream, pieces, ec);
      } else {
        asio::write(stream, asio::buffer(piece.data(), piece.size()), ec);
      }
      sent += piece.size();
      return !ec;
    }
  };

  // Waits until `until`; false, at once, when the server is ending.
  bool pause_until(Clock::time_point until) {
    // Stalls notify the same condition variable; the predicate sends this wait back to sleep
    // unless the server is stopping.
    std::unique_lock lock(mutex);
    return !changed.wait_until(lock, until, [this] { return stopping; });
  }

  static std::string to_hex_size(std::size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
  }

  // Counts itself before waiting, so wait_for_stalls can return while the response is held. It
  // watches only `released`, which is why the destructor sets that flag too.
  void stall() {
    std::unique_lock lock(mutex);
    ++stalls;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
};

TestServer::TestServer(TestHandler handler, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(tls->private_key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is known only after bind.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, because the threads read `handler` and `tls` without the lock. The socket
  // already listens, so clients can connect as soon as the constructor returns.
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Both flags are needed: `stopping` ends the accept loop and paced waits, `released` ends
    // stalls.
    impl_->stopping = true;
    impl_->released = true;
    impl_->changed.notify_all();
  }
  {
    // A plain TCP connection is enough even with TLS, since the accept loop exits before any
    // handshake.
    tcp::socket wake(impl_->io);
    std::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  // Only the accept loop adds connection threads, so after this join the list is final.
  impl_->accept_thread.join();
  std::error_code ec;
  impl_->acceptor.close(ec);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  // Joined without the mutex, which the connection threads may still need to finish.
  for (std::thread& connection : connections) connection.join();
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url(std::string_view path, std::string_view host) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port()) + std::string(path);
}

std::vector<TestRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// `count` is the total since the server started; stalls already released still count.
void TestServer::wait_for_stalls(int count) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->stalls >= count; });
}

// The release is permanent: later stalls are counted but return at once.
void TestServer::release_stalls() {
  std::lock_guard lock(impl_->mutex);
  impl_->released = true;
  impl_->changed.notify_all();
}

}  // namespace self_update::test_support
