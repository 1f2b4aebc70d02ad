#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_buffer.hpp"
#include "self_update/error.hpp"
#include "self_update/http_client.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

// Largest update executable accepted, in bytes (150 MB).
inline constexpr std::uint64_t UPDATE_SIZE_LIMIT = 157'286'400;

// Downloads the executable announced by `announcement` through `client` and
// accepts it only when every check below passes. Returns the bytes (at most
// UPDATE_SIZE_LIMIT, held once: no copy is made while they arrive, and memory
// is committed as they do) or an Error whose message is the one line to show
// the user.
//
// Lines, to `sink.out` (nothing is printed on failure):
//   before the request: "[OTA UPDATER] Securely downloading update binary v<version> from <url>"
//   on success:         "[OTA UPDATER] SHA-256 integrity verified successfully for v<version>
//                        (<n> bytes)"
//
// Errors of the transfer. Of ErrorKind::refused where the download itself
// refuses the response (marked *), ErrorKind::failed otherwise:
//   "Failed to send update download request"                 cause: the transport's error
//                                                             (no response head)
// * "Update server returned HTTP error: <code> <reason>"     no cause
// * "Update server sent the build with Content-Encoding '<value>', which was not asked for;
//    update refused"                                         no cause
//       a 2xx head whose Content-Encoding is not "identity" (ASCII case ignored, spaces and
//       tabs around it trimmed; <value> as the client reports it, see ResponseHead, nothing
//       escaped); refused before any of the body is kept or hashed
// * "Update payload exceeds maximum allowed limit (150 MB)"  no cause (the declared length)
// * "Update binary download exceeded 150 MB safety threshold. Download aborted."
//                                                            no cause (the body sent)
//   "Error reading response chunk"                           cause: the transport's error
//                                                             (after the head)
// * "Error reading response chunk"                           cause: "Out of memory for the
//                                                             download buffer" (no memory
//                                                             committed for the body), or
//                                                             "A second response head
//                                                             arrived"
//
// Then the checks of what arrived, in this order; the first that fails
// decides. Of ErrorKind::failed, with no cause unless one is named:
//  1. SHA-256 of the body equals the announced `sha256` (white space trimmed,
//     letters compared without regard to case):
//   "Cryptographic integrity mismatch! Expected SHA-256: <sha256 as announced>, Computed: <hex>"
//  2. `signature_hex` is present and a valid Ed25519 signature, under
//     `verifying_key_hex`, over the bytes of the `sha256` text as received:
//   "[OTA SECURITY] CRITICAL: Update v<version> rejected — Ed25519 signature absent. All OTA
//    binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded."
//   "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded.
//    Possible supply-chain tampering detected."            cause: verify_ed25519's error
//  3. the body carries exactly one build-version marker (build_version.hpp),
//     whose version equals `version_available` (neither is newer than the other):
//   "[OTA SECURITY] Downloaded build declares no version; update refused"
//   "[OTA SECURITY] Downloaded build declares more than one version; update refused"
//   "[OTA SECURITY] Downloaded build declares version <marker> but the announcement says
//    <announced>; update refused"
//  4. its header makes it an executable for this platform, exactly
//     native_executable_kind() (executable_format.hpp). <native> is describe()
//     of that ("x86-64 ELF" on Linux on x86-64, "x86-64 PE" on Windows on
//     x86-64), <found> describe() of the body's header:
//   "[OTA SECURITY] Downloaded build is for <found>, not <native>; update refused"
//       another format, machine or kind: "... is for aarch64 ELF, not x86-64 ELF; ...",
//       "... is for x86-64 PE (GUI subsystem), not x86-64 PE; ..."
//   "[OTA SECURITY] Downloaded build is not an executable (<reason>), not <native>; update
//    refused"
//       a header missing, truncated or malformed; <reason> one of those ExecutableKind::detail
//       lists for ExecutableFormat::none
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
// body, refusing one longer than `max_bytes` (declared or actually sent). A
// response of any status is returned unless refused below. Thread-safe as
// far as `client` is. Errors (* of ErrorKind::refused, the others failed):
//   "Request failed"                       cause: the transport's error (no response head;
//                                           "Timeout was reached" once `timeout` has passed)
// * "Response body exceeds <n> bytes"      no cause
// * "Update feed sent Content-Encoding '<value>', which was not asked for"
//                                          no cause; a 2xx response only, its encoding
//                                           judged as download_and_verify judges it
//   "Error reading response body"          cause: the transport's error (after the head)
[[nodiscard]] Result<BoundedResponse> fetch_bounded(HttpClient& client, std::string_view url,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t max_bytes);

}  // namespace self_update
