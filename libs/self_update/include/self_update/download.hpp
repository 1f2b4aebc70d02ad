#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "self_update/download_buffer.hpp"
#include "self_update/error.hpp"
#include "self_update/http_client.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

// Largest update executable accepted, in bytes (150 MB).
inline constexpr std::uint64_t UPDATE_SIZE_LIMIT = 157'286'400;

// Downloads the executable announced by `announcement` through `client` and
// accepts it only if its SHA-256 digest matches the announced `sha256` text
// (white space trimmed, letters compared without regard to case) and the
// announced `signature_hex` is a valid Ed25519 signature, under
// `verifying_key_hex`, over the bytes of the `sha256` text exactly as
// received, and the body carries exactly one build-version marker (see
// build_version.hpp) whose version equals `version_available` under the
// version rules (neither is newer than the other), and its header makes it an
// executable for this platform: exactly native_executable_kind() (see
// executable_format.hpp). The checks run in this order and the first that
// fails decides. Prints the "[OTA UPDATER] Securely downloading
// ..." line to `sink.out` before the request and the "... integrity verified successfully ..." line
// on success; prints nothing on failure.
//
// Returns the bytes (at most UPDATE_SIZE_LIMIT, held once: no copy is made
// while they arrive, and memory is committed as they do) or an Error whose
// message is the one line to show the user, the transport's or verifier's
// error attached as its cause:
// "Failed to send update download request", "Update server returned HTTP
// error: <code> <reason>", "Update server sent the build with
// Content-Encoding '<value>', which was not asked for; update refused" for a
// 2xx response whose head declares a Content-Encoding other than "identity"
// (ASCII case ignored, spaces and tabs around it trimmed; <value> as the
// client reports it, see ResponseHead, nothing escaped), refused before any
// of its body is kept or hashed, "Update payload exceeds maximum allowed
// limit (150 MB)", "Update binary download exceeded 150 MB safety
// threshold. Download aborted.", "Error reading response chunk" (its cause
// "Out of memory for the download buffer" when the system will not commit
// memory for the body),
// "Cryptographic integrity mismatch! ...", the CRITICAL message when there is
// no signature, or the FAILED message when the signature does not verify,
// "[OTA SECURITY] Downloaded build declares no version; update refused", "...
// declares more than one version; update refused", "[OTA SECURITY] Downloaded
// build declares version <marker> but the announcement says <announced>;
// update refused", and for a build that is not this platform's, where
// <native> is describe(native_executable_kind()) ("x86-64 ELF" on Linux on
// x86-64, "x86-64 PE" on Windows on x86-64) and <found> describe() of its
// header: "[OTA SECURITY] Downloaded build is for <found>, not <native>;
// update refused" for an executable of another format, machine or kind (for
// example "... is for aarch64 ELF, not x86-64 ELF; ...", "... is for x86-64 PE
// (GUI subsystem), not x86-64 PE; ..."), and "[OTA SECURITY] Downloaded build
// is not an executable (<reason>), not <native>; update refused" for bytes
// whose header is missing, truncated or malformed, <reason> being one of "no
// ELF or PE header", "truncated ELF header", "invalid ELF class", "invalid ELF
// byte order", "truncated DOS header", "PE header out of bounds", "DOS header
// without PE signature", "truncated PE header" and "invalid PE optional header
// magic".
//
// Blocks the calling thread for the whole transfer; `client.cancel()` ends it
// early with "Error reading response chunk" or "Failed to send update
// download request". A large body is hashed on a thread of its own while it
// arrives; that thread ends before the call returns. Thread-safe as far as
// `client` and `sink` are.
[[nodiscard]] Result<DownloadBuffer> download_and_verify(HttpClient& client,
                                                         const UpdateMetadata& announcement,
                                                         std::string_view verifying_key_hex,
                                                         LineSink& sink);

// A small response read whole into memory.
struct BoundedResponse {
  long status = 0;   // any status; the caller decides what a non-2xx answer means
  std::string body;  // at most the byte cap given to fetch_bounded
};

// GETs `url` through `client` with a total time of `timeout` and keeps the
// body, refusing one longer than `max_bytes` (declared or actually sent).
// Errors: "Request failed" (no response head; the transport's error is the
// cause, "Timeout was reached" once `timeout` has passed), "Response body
// exceeds <n> bytes", "Update feed sent Content-Encoding '<value>', which was
// not asked for" for a 2xx response that declares an encoding other than
// "identity" (as download_and_verify judges it; other statuses are returned
// whatever their encoding), "Error reading response body" (the transport's
// error is the cause). Thread-safe as far as `client` is.
[[nodiscard]] Result<BoundedResponse> fetch_bounded(HttpClient& client, std::string_view url,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t max_bytes);

}  // namespace self_update
