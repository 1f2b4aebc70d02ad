/*
 * Audits one built-in chunk and prints the outcome. run_audit hashes the payload, stores the
 * digest as the chunk's expected hash and hands the chunk to the engine; print_audit only formats
 * the result it is given.
 */
#include <string_view>

#include "console/printer.hpp"
#include "console/style.hpp"
#include "digest/sha256.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;

void run_audit() {
  console::print_line(
      "{}", console::paint("🔒 [COLD STORAGE BIT-ROT WATCHER (FC3)]", Color::BrightCyan, true));
  constexpr std::string_view payload = "enterprise_cold_archive_chunk_2026";
  // Taken from the same bytes that fill the payload below, so the example describes an intact
  // chunk.
  std::string recorded = digest::sha256_hex(payload);
  const data_etl_engine::ArchiveChunk chunk{
      .chunk_name = "chunk_001.parquet",
      .payload = std::vector<std::uint8_t>(payload.begin(), payload.end()),
      .expected_hash = std::move(recorded),
  };
  print_audit(data_etl_engine::audit_chunk(chunk));
}

void print_audit(const data_etl_engine::ChunkAuditResult& result) {
  // Both branches return a StyledText, as the conditional needs one common type.
  console::print_line("  - Chunk: {} | Corrupted: {}", result.chunk_name,
                      result.corrupted ? console::red("YES") : console::green("NO (100% Intact)"));
  console::print_line("  - Verified Hash: {}",
                      console::paint(result.verified_hash, Color::Cyan, false));
}

}  // namespace brenquil::reports
