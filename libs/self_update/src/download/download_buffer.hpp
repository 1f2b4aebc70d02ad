#pragma once

// The memory a download is received into, and that holds the build once it
// has been accepted. A build may be 150 MB, and most bodies are far smaller
// or come without a declared length: the buffer takes address space for its
// whole capacity at once, which costs nothing, and commits memory only as the
// body grows, a step at a time. Bytes never move once written, so another
// thread can read what has arrived while more arrives.

#include <cstddef>
#include <cstdint>
#include <span>

namespace self_update {

class DownloadBuffer {
 public:
  // Memory is committed in steps of this many bytes (the large page size of
  // x86-64), each step starting on a multiple of it.
  static constexpr std::size_t COMMIT_STEP = std::size_t{2} << 20;

  enum class Append {
    done,           // the piece is appended
    full,           // it would pass the capacity; nothing appended
    out_of_memory,  // the system would not commit memory for it; nothing appended
  };

  // Empty, with no capacity.
  DownloadBuffer() noexcept = default;
  // Empty, with room for `capacity` bytes of which none is committed yet. A
  // large buffer is advised for large pages. Throws std::bad_alloc when the
  // system has no address space to give.
  explicit DownloadBuffer(std::size_t capacity);
  DownloadBuffer(DownloadBuffer&& other) noexcept;
  DownloadBuffer& operator=(DownloadBuffer&& other) noexcept;
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;
  // Releases the memory and the address space.
  ~DownloadBuffer();

  // Appends `piece` whole after the bytes already held, committing memory as
  // needed, or appends nothing and says why. The bytes already held keep
  // their address and value, so another thread may read the first n of them
  // while this runs, for any n that this thread has published after an
  // earlier append. Never throws.
  [[nodiscard]] Append append(std::span<const std::uint8_t> piece) noexcept;

  // The bytes held. A DownloadBuffer is a contiguous range of const bytes, so
  // it converts implicitly to std::span<const std::uint8_t>. data() is null
  // while nothing is reserved (no capacity, or moved from).
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  // The most bytes it can hold, as constructed.
  std::size_t capacity() const noexcept { return capacity_; }
  // Bytes of memory committed so far: whole steps, never more than the
  // capacity rounded up to a step.
  std::size_t committed() const noexcept { return committed_; }

 private:
  void release() noexcept;

  void* reservation_ = nullptr;   // the address space, from the platform seam
  std::size_t reserved_ = 0;      // its length
  std::uint8_t* data_ = nullptr;  // the first step boundary in the reservation
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t committed_ = 0;  // from data_
};

}  // namespace self_update
