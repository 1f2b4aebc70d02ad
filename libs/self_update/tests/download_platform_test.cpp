// Download checks that need no network, through a client that plays a
// response from memory: they run on every platform, under wine too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "digest/sha256.hpp"
#include "download.hpp"
#include "download/executable_format.hpp"
#include "self_update/testing/executable_header.hpp"
#include "self_update/testing/fakes.hpp"
#include "self_update/testing/signing_key.hpp"

namespace self_update {
namespace {

using namespace test_support;

using ::testing::ElementsAre;

// Answers with `body` in pieces of `piece_bytes`, declaring its length or not;
// when `repeat_until` is set, sends `body` again and again (declaring no
// length) until that many bytes have gone or the download refuses them.
class PlayedClient final : public self_update::HttpClient {
 public:
  PlayedClient(std::string body, bool declare_length, std::size_t piece_bytes)
      : body_(std::move(body)), declare_length_(declare_length), piece_bytes_(piece_bytes) {}

  std::optional<std::uint64_t> repeat_until;

  self_update::Status get(std::string_view, self_update::ResponseHandler& handler,
                          const self_update::RequestOptions&) override {
    const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(body_.data()),
                                             body_.size());
    std::optional<std::uint64_t> length;
    if (declare_length_) length = body.size();
    if (auto s = handler.on_head({200, length}); !s) return s;
    std::uint64_t sent = 0;
    do {
      for (std::size_t at = 0; at < body.size(); at += piece_bytes_) {
        const auto piece = body.subspan(at, std::min(piece_bytes_, body.size() - at));
        if (auto s = handler.on_body(piece); !s) return s;
        sent += piece.size();
      }
    } while (repeat_until && sent < *repeat_until);
    return {};
  }
  void cancel() override {}

 private:
  std::string body_;
  bool declare_length_;
  std::size_t piece_bytes_;
};

bool holds(const self_update::DownloadBuffer& bytes, std::string_view expected) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == expected;
}

std::string marker(std::string_view version) {
  return std::string(self_update::BUILD_VERSION_MARKER_PREFIX) + std::string(version) + '\0';
}

class DownloadPlatformTest : public ::testing::Test {
 protected:
  // A signed announcement of 0.2.0 whose digest is that of `body`.
  UpdateMetadata announce(const std::string& body) const {
    UpdateMetadata meta;
    meta.version_available = "0.2.0";
    meta.download_url = "https://updates.example/brenquil-pipeline";
    meta.sha256 = digest::sha256_hex(body);
    meta.signature_hex = key_.sign_hex(meta.sha256);
    return meta;
  }

  SigningKey key_;
};

// One key signs every platform's build, and a build for another one carries
// a valid signature and the right marker: only its header keeps it out.
TEST_F(DownloadPlatformTest, OnlyABuildForThisPlatformIsAccepted) {
  const bool elf_host = self_update::native_executable_kind().format == ExecutableFormat::elf;
  struct Case {
    const char* name;
    std::string header;
    // The refusal on an x86-64 ELF (Linux) and an x86-64 PE (Windows) host;
    // none where the build is accepted.
    std::optional<std::string> on_elf_host;
    std::optional<std::string> on_pe_host;
  };
  const std::string refused = "[OTA SECURITY] Downloaded build is ";
  const Case cases[] = {
      {"this platform's own build", native_header(), std::nullopt, std::nullopt},
      {"the Windows build", pe_header(), refused + "for x86-64 PE, not x86-64 ELF; update refused",
       std::nullopt},
      {"the Linux build", elf_header(), std::nullopt,
       refused + "for x86-64 ELF, not x86-64 PE; update refused"},
      {"an AArch64 Linux build", elf_header({.machine = self_update::ELF_MACHINE_AARCH64}),
       refused + "for aarch64 ELF, not x86-64 ELF; update refused",
       refused + "for aarch64 ELF, not x86-64 PE; update refused"},
      {"a Windows GUI build", pe_header({.subsystem = 2}),
       refused + "for x86-64 PE (GUI subsystem), not x86-64 ELF; update refused",
       refused + "for x86-64 PE (GUI subsystem), not x86-64 PE; update refused"},
      // The marker follows at once, so the whole file is shorter than the header.
      {"a truncated header", native_header().substr(0, 8),
       refused + "not an executable (truncated ELF header), not x86-64 ELF; update refused",
       refused + "not an executable (truncated DOS header), not x86-64 PE; update refused"},
      {"no executable at all", "#!/bin/sh\n",
       refused + "not an executable (no ELF or PE header), not x86-64 ELF; update refused",
       refused + "not an executable (no ELF or PE header), not x86-64 PE; update refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.header + marker("0.2.0") + "code";
    const UpdateMetadata meta = announce(body);
    PlayedClient client(body, true, 4096);
    RecordingSink sink;
    const auto bytes = download_and_verify(client, meta, key_.public_hex(), sink);
    const std::optional<std::string>& refusal = elf_host ? c.on_elf_host : c.on_pe_host;
    if (!refusal) {
      ASSERT_TRUE(bytes) << bytes.error().chain();
      EXPECT_TRUE(holds(*bytes, body));
      EXPECT_EQ(sink.out_lines().size(), 2u);
      continue;
    }
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), *refusal);
    EXPECT_EQ(bytes.error().cause(), nullptr);
    EXPECT_THAT(sink.out_lines(),
                ElementsAre("[OTA UPDATER] Securely downloading update binary v0.2.0 from " +
                            meta.download_url));
    EXPECT_THAT(sink.err_lines(), ::testing::IsEmpty());
  }
}

// A body without a declared length goes into a buffer with room for the
// whole limit, committed as the body grows: one of several steps arrives
// whole, and one that passes the limit is cut off at the piece that crosses it.
TEST_F(DownloadPlatformTest, BodyWithoutDeclaredLengthGrowsUpToTheLimit) {
  constexpr std::size_t STEP = self_update::DownloadBuffer::COMMIT_STEP;
  std::string body = self_update::test_support::native_build("0.2.0");
  for (std::size_t i = body.size(); i < 2 * STEP + 12'345; ++i) {
    body += static_cast<char>(i * 7 % 251);
  }
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "length declared" : "no length declared");
    PlayedClient client(body, declared, 16'411);  // pieces straddle the steps
    RecordingSink sink;
    const auto bytes = download_and_verify(client, announce(body), key_.public_hex(), sink);
    ASSERT_TRUE(bytes) << bytes.error().chain();
    ASSERT_EQ(bytes->size(), body.size());
    EXPECT_TRUE(holds(*bytes, body));
  }

  // 1 MiB pieces and one byte more than the limit: the 151st piece crosses it.
  std::string piece = body.substr(0, 1 << 20);
  piece.resize(1 << 20, 'x');
  PlayedClient client(piece, false, piece.size());
  client.repeat_until = UPDATE_SIZE_LIMIT + 1;
  RecordingSink sink;
  const auto bytes = download_and_verify(client, announce(piece), key_.public_hex(), sink);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(),
            "Update binary download exceeded 150 MB safety threshold. Download aborted.");
}

}  // namespace
}  // namespace self_update
