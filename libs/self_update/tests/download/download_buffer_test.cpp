#include "download/download_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "download.hpp"

namespace {

using self_update::DownloadBuffer;
using Append = DownloadBuffer::Append;
constexpr std::size_t STEP = DownloadBuffer::COMMIT_STEP;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return bytes;
}

// Memory is committed a step at a time as the bytes arrive, never moving
// what is already there, up to the capacity and not a byte further.
TEST(DownloadBuffer, CommitsStepByStepAsItGrowsInPlace) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::size_t piece;  // appended until the capacity would be passed
  };
  const Case cases[] = {
      {"pieces straddling the step boundaries", 3 * STEP + 5, 100'003},
      {"a piece exactly one step long", 2 * STEP, STEP},
      {"one byte at a time across a boundary", STEP + 3, 1},
      {"a piece of several steps at once", 5 * STEP, 2 * STEP + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadBuffer buffer(c.capacity);
    EXPECT_EQ(buffer.capacity(), c.capacity);
    EXPECT_EQ(buffer.committed(), 0u) << "nothing committed before the first byte";
    const std::uint8_t* const start = buffer.data();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % STEP, 0u);

    std::vector<std::uint8_t> expected;
    std::uint8_t seed = 0;
    while (buffer.size() + c.piece <= c.capacity) {
      const std::vector<std::uint8_t> piece = pattern(c.piece, seed++);
      ASSERT_EQ(buffer.append(piece), Append::done) << "at " << buffer.size();
      expected.insert(expected.end(), piece.begin(), piece.end());
      ASSERT_EQ(buffer.size(), expected.size());
      ASSERT_EQ(buffer.data(), start);
      ASSERT_EQ(buffer.committed(), (expected.size() + STEP - 1) / STEP * STEP);
    }
    // A piece that would pass the capacity changes nothing; what fits still goes in.
    const std::size_t room = c.capacity - buffer.size();
    EXPECT_EQ(buffer.append(pattern(room + 1, seed)), Append::full);
    EXPECT_EQ(buffer.size(), expected.size());
    const std::vector<std::uint8_t> last = pattern(room, seed);
    EXPECT_EQ(buffer.append(last), Append::done);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(buffer.append(pattern(1, seed)), Append::full);

    EXPECT_EQ(buffer.size(), c.capacity);
    EXPECT_EQ(buffer.data(), start);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin(), expected.end()));
  }
}

// The 150 MB a download without a declared length may need are address space
// only until the body arrives; then all of it is there to fill.
TEST(DownloadBuffer, TheWholeLimitCommitsOnlyWhatArrives) {
  constexpr std::size_t LIMIT = self_update::UPDATE_SIZE_LIMIT;
  DownloadBuffer buffer(LIMIT);
  const std::vector<std::uint8_t> piece = pattern(1 << 20, 7);  // the limit is 150 of them
  ASSERT_EQ(buffer.append(std::span(piece).first(16 * 1024)), Append::done);
  EXPECT_EQ(buffer.committed(), STEP);
  ASSERT_EQ(buffer.append(std::span(piece).subspan(16 * 1024)), Append::done);
  while (buffer.size() < LIMIT) ASSERT_EQ(buffer.append(piece), Append::done);
  EXPECT_EQ(buffer.size(), LIMIT);
  EXPECT_EQ(buffer.committed(), LIMIT);  // a whole number of steps
  EXPECT_EQ(buffer.bytes().back(), piece.back());
  EXPECT_EQ(buffer.append(std::span(piece).first(1)), Append::full);
}

TEST(DownloadBuffer, EmptyBuffersAndOwnership) {
  DownloadBuffer none;
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.append({}), Append::done);
  EXPECT_EQ(none.append(pattern(1, 0)), Append::full);

  DownloadBuffer zero(0);  // a declared length of 0
  EXPECT_EQ(zero.append(pattern(1, 0)), Append::full);
  EXPECT_EQ(zero.size(), 0u);

  // Moving hands over the memory itself: the bytes stay where they are.
  DownloadBuffer first(STEP + 1);
  const std::vector<std::uint8_t> bytes = pattern(STEP + 1, 3);
  ASSERT_EQ(first.append(bytes), Append::done);
  const std::uint8_t* const where = first.data();
  DownloadBuffer moved(std::move(first));
  EXPECT_EQ(moved.data(), where);
  EXPECT_EQ(first.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(first.capacity(), 0u);

  DownloadBuffer assigned(10);
  ASSERT_EQ(assigned.append(pattern(10, 1)), Append::done);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.data(), where);
  const std::span<const std::uint8_t> view = assigned;
  EXPECT_TRUE(std::equal(view.begin(), view.end(), bytes.begin(), bytes.end()));
}

}  // namespace
