#include "data_etl_engine/archive/bitrot_auditor.hpp"

#include <cstdint>
#include <span>

#include "digest/sha256.hpp"

namespace data_etl_engine {

ChunkAuditResult audit_chunk(const ArchiveChunk& chunk) {
  ChunkAuditResult result;
  result.chunk_name = chunk.chunk_name;
  result.verified_hash = digest::sha256_hex(std::span<const std::uint8_t>(chunk.payload));
  // The recorded digest is compared as text: case and length matter.
  result.corrupted = !chunk.expected_hash.empty() && result.verified_hash != chunk.expected_hash;
  return result;
}

}  // namespace data_etl_engine
