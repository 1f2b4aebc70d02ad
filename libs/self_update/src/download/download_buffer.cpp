#include "download/download_buffer.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "download/download_buffer_memory.hpp"
#include "large_pages/large_pages.hpp"

namespace self_update {
namespace {

// From this capacity on the buffer is advised for large pages. A smaller body
// would pay for clearing a whole large page on its first byte.
constexpr std::size_t LARGE_PAGE_ADVICE_BYTES = 8 * 1024 * 1024;

constexpr std::size_t STEP = DownloadBuffer::COMMIT_STEP;

std::size_t round_up(std::size_t bytes) noexcept { return (bytes + STEP - 1) / STEP * STEP; }

}  // namespace

DownloadBuffer::DownloadBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  if (capacity > SIZE_MAX - 2 * STEP) throw std::bad_alloc();
  // One step more than the capacity needs, so that the buffer can start on a
  // step boundary: every step then covers whole large pages. Unused address
  // space costs nothing.
  reserved_ = round_up(capacity) + STEP;
  reservation_ = reserved_memory::reserve(reserved_);
  if (reservation_ == nullptr) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(reservation_);
  data_ = reinterpret_cast<std::uint8_t*>((start + STEP - 1) / STEP * STEP);
  if (capacity >= LARGE_PAGE_ADVICE_BYTES) large_pages::advise(data_, round_up(capacity));
}

DownloadBuffer::DownloadBuffer(DownloadBuffer&& other) noexcept
    : reservation_(std::exchange(other.reservation_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      committed_(std::exchange(other.committed_, 0)) {}

DownloadBuffer& DownloadBuffer::operator=(DownloadBuffer&& other) noexcept {
  if (this != &other) {
    release();
    reservation_ = std::exchange(other.reservation_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    committed_ = std::exchange(other.committed_, 0);
  }
  return *this;
}

DownloadBuffer::~DownloadBuffer() { release(); }

void DownloadBuffer::release() noexcept {
  if (reservation_ != nullptr) reserved_memory::release(reservation_, reserved_);
}

DownloadBuffer::Append DownloadBuffer::append(std::span<const std::uint8_t> piece) noexcept {
  if (piece.empty()) return Append::done;
  if (piece.size() > capacity_ - size_) return Append::full;
  const std::size_t needed = size_ + piece.size();
  if (needed > committed_) {
    // Whole steps, so that the committed part grows by the large pages it
    // was advised for (the last step may pass the capacity; it stays inside
    // the reservation).
    const std::size_t target = round_up(needed);
    if (!reserved_memory::commit(data_ + committed_, target - committed_)) {
      return Append::out_of_memory;
    }
    committed_ = target;
  }
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ = needed;
  return Append::done;
}

}  // namespace self_update
