#include "digest/sha512.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "digest/hex.hpp"

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The FIPS 180-4 examples, and the lengths where the end-of-message padding
// needs one or two final blocks (111 and 112 bytes straddle the 17-byte
// trailer of a 128-byte block).
TEST(Sha512, StandardDigestsAroundBlockBoundaries) {
  const struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "e"
       "ec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "e"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "op"
       "qrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5"
       "433ac7d329eeb6dd26545e96e55b874be909"},
      {std::string(111, 'a'),
       "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274"
       "4"
       "61673c68d04e297b0eb7b2b4d60fc6b566a2"},
      {std::string(112, 'a'),
       "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d9709"
       "2"
       "9b719ecbb152f58f130a407c8830604b70ca"},
      {std::string(127, 'a'),
       "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91bab50a51e088769a5c1eff4782ace"
       "1"
       "47dce3642554199876374291f5d921629502"},
      {std::string(128, 'a'),
       "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f"
       "3"
       "e33abdfbe351909519a846d465c59582f321"},
      {std::string(129, 'a'),
       "4f681e0bd53cda4b5a2041cc8a06f2eabde44fb16c951fbd5b87702f07aeab611565b19c47fde30587177ebb852"
       "e"
       "3971bbd8d3fd30da18d71037dfbd98420429"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest::to_hex(digest::sha512(bytes_of(c.input))), c.expected)
        << "length " << c.input.size() << ": " << c.input.substr(0, 8);
  }
}

// A million 'a' (the FIPS 180-4 long example) fed in pieces of uneven sizes,
// so that pieces both fill the block buffer partly and span whole blocks.
TEST(Sha512, MillionAFedInUnevenPieces) {
  const std::string text(1'000'000, 'a');
  const std::size_t piece_sizes[] = {1, 111, 128, 4096, 7, 129};
  digest::Sha512 h;
  std::size_t done = 0;
  for (std::size_t i = 0; done < text.size(); ++i) {
    const std::size_t n = std::min(piece_sizes[i % std::size(piece_sizes)], text.size() - done);
    h.update(std::string_view(text).substr(done, n));
    done += n;
  }
  EXPECT_EQ(digest::to_hex(h.finish()),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb043"
            "2ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// After `finish` (and after a move) the object hashes a new message.
TEST(Sha512, FinishAndMoveStartANewMessage) {
  const auto abc = digest::sha512(bytes_of("abc"));
  digest::Sha512 h;
  h.update("first message");
  h.finish();
  h.update("abc");
  EXPECT_EQ(h.finish(), abc) << "update after finish";
  EXPECT_EQ(h.finish(), digest::sha512({})) << "finish after finish";

  digest::Sha512 from;
  from.update("ab");
  digest::Sha512 to = std::move(from);
  to.update("c");
  EXPECT_EQ(to.finish(), abc) << "moved-to object keeps the message";
  from.update("abc");  // NOLINT(bugprone-use-after-move): the contract allows it
  EXPECT_EQ(from.finish(), abc) << "moved-from object starts anew";
}

}  // namespace
