#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace data_etl_engine {

// One archived chunk: its display name, its bytes and the digest recorded for
// it (64 lower-case hexadecimal digits, or empty when none was recorded).
struct ArchiveChunk {
  std::string chunk_name;
  std::vector<std::uint8_t> payload;
  std::string expected_hash;
};

// What one audit found.
struct ChunkAuditResult {
  std::string chunk_name;     // copy of the chunk's name
  std::string verified_hash;  // SHA-256 of the payload, 64 lower-case hex digits
  bool corrupted = false;
};

// Hashes the payload (exactly its bytes) and compares the hexadecimal text
// with `expected_hash`: an empty recorded digest counts as intact; otherwise
// the chunk is corrupted unless both texts are byte-for-byte equal (so an
// upper-case or a shorter/longer recorded digest is corrupted). Never fails;
// reads `chunk` only; thread-safe for concurrent calls.
ChunkAuditResult audit_chunk(const ArchiveChunk& chunk);

}  // namespace data_etl_engine
