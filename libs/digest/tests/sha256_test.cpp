/*
 * Checks SHA-256 against fixed digests, and checks that a message fed in pieces, or after an
 * earlier one on the same object, hashes as if given whole.
 */
#include "digest/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "digest/hex.hpp"

namespace {

struct DigestCase {
  std::string input;
  const char* expected;
};

// Standard digests for the lengths where the end-of-message padding needs one
// or two final blocks (55 and 56 bytes straddle the 9-byte trailer).
TEST(Sha256, StandardDigestsAroundBlockBoundaries) {
  // With 64-byte blocks, 55 + 9 = 64 still fits one block, while 56 + 9 = 65 needs a second.
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest::sha256_hex(c.input), c.expected) << "length " << c.input.size();
  }
}

TEST(Sha256, IncrementalEqualsOneShot) {
  const std::string text(1000, 'q');
  digest::Sha256 h;
  h.update(std::string_view(text).substr(0, 1));
  // One byte is already pending, so this piece first completes a block, then spans whole ones: 601
  // = 9 * 64 + 25 leaves 25 bytes for the last update to continue.
  h.update(std::string_view(text).substr(1, 600));
  h.update(std::string_view(text).substr(601));
  EXPECT_EQ(h.finish(), digest::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size())));
  // finish dropped the hashing state and this update creates another, so none of the 1000 bytes
  // reach the digest.
  h.update("abc");
  EXPECT_EQ(digest::to_hex(h.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
      << "update after finish starts a new message";
}

}  // namespace
