#pragma once

// The members of digest::Sha that are the same whatever hashes, for the
// platform's file to instantiate once it has defined ShaState<N>, which
// must offer:
//   ShaState();                                   a new message
//   void update(std::span<const std::uint8_t>);
//   Digest finish();                           the digest; the state is spent

#include <memory>

#include "digest/sha.hpp"

namespace digest {

template <std::size_t N>
Sha<N>::Sha() : state_(std::make_unique<ShaState<N>>()) {}
template <std::size_t N>
Sha<N>::~Sha() = default;
template <std::size_t N>
Sha<N>::Sha(Sha&&) noexcept = default;
template <std::size_t N>
Sha<N>& Sha<N>::operator=(Sha&&) noexcept = default;

template <std::size_t N>
void Sha<N>::update(std::span<const std::uint8_t> bytes) {
  if (!state_) state_ = std::make_unique<ShaState<N>>();
  state_->update(bytes);
}

template <std::size_t N>
void Sha<N>::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size()));
}

template <std::size_t N>
typename Sha<N>::Digest Sha<N>::finish() {
  if (!state_) state_ = std::make_unique<ShaState<N>>();
  const Digest out = state_->finish();
  state_.reset();
  return out;
}

template <std::size_t N>
typename Sha<N>::Digest Sha<N>::of(std::span<const std::uint8_t> bytes) {
  ShaState<N> state;
  state.update(bytes);
  return state.finish();
}

}  // namespace digest
