#pragma once

// Every text the self-update shows, defined once: the lines it prints
// ("[OTA UPDATER] ..." on the sink's out or err stream, or in the agent's
// log), the failure messages printed inside them and the causes it attaches
// to them. The code uses these names; the headers say which call produces
// which text with which cause (download.hpp, swap.hpp, feed.hpp, ...).
//
// Each text is a contract that users' scripts read (CONTRIBUTING.md): change
// one only on purpose, together with the test that asserts its bytes. A
// format string's arguments ({}) are named in its comment, in order.
//
// Private to the library: code acts on an Error's kind, never on these
// texts, so they are not part of the API.

#include <string_view>

namespace self_update::msg {

// --- The update task (updater.cpp) ---------------------------------------

// Printed by on_update_announced. {} version, current version, mandatory.
inline constexpr std::string_view NEW_VERSION_LINE =
    "[OTA UPDATER] New version available: v{} (Current: v{}) | Mandatory: {}";
// The task's two failure lines (err). {} the failure's message.
inline constexpr std::string_view DOWNLOAD_FAILED_LINE =
    "[OTA UPDATER] Background download failed: {}";
inline constexpr std::string_view SWAP_FAILED_LINE =
    "[OTA UPDATER] Failed to apply binary swap: {}";
// An exception that reached the edge of a task. {} its what().
inline constexpr std::string_view INTERNAL_ERROR = "internal error: {}";
inline constexpr std::string_view INTERNAL_ERROR_UNKNOWN = "internal error: unknown exception";
// The task's pre-checks. {} version, current version; {} the URL.
inline constexpr std::string_view NOT_NEWER =
    "Available version '{}' is not newer than current '{}'";
inline constexpr std::string_view INSECURE_DOWNLOAD_URL =
    "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: {}";
// Updater::http_client after shutdown().
inline constexpr std::string_view PROGRAM_ENDING = "The program is ending";
// What every message of a refused build begins with.
inline constexpr std::string_view SECURITY_TAG = "[OTA SECURITY]";

// --- The download (download.cpp) -----------------------------------------

// Progress lines (out). {} version, URL; {} version, size in bytes.
inline constexpr std::string_view DOWNLOADING_LINE =
    "[OTA UPDATER] Securely downloading update binary v{} from {}";
inline constexpr std::string_view VERIFIED_LINE =
    "[OTA UPDATER] SHA-256 integrity verified successfully for v{} ({} bytes)";
// The transfer, in the order it can fail.
inline constexpr std::string_view SEND_FAILED = "Failed to send update download request";
// {} the status with its reason phrase.
inline constexpr std::string_view SERVER_HTTP_ERROR = "Update server returned HTTP error: {}";
// {} the Content-Encoding as the client reports it.
inline constexpr std::string_view BUILD_ENCODING_REFUSED =
    "Update server sent the build with Content-Encoding '{}', which was not asked for; "
    "update refused";
inline constexpr std::string_view DECLARED_TOO_LARGE =
    "Update payload exceeds maximum allowed limit (150 MB)";
inline constexpr std::string_view BODY_TOO_LARGE =
    "Update binary download exceeded 150 MB safety threshold. Download aborted.";
inline constexpr std::string_view READ_FAILED = "Error reading response chunk";
// Causes of READ_FAILED.
inline constexpr std::string_view SECOND_HEAD = "A second response head arrived";
inline constexpr std::string_view OUT_OF_MEMORY = "Out of memory for the download buffer";
// The checks of what arrived, in their order. {} announced digest, computed digest.
inline constexpr std::string_view DIGEST_MISMATCH =
    "Cryptographic integrity mismatch! Expected SHA-256: {}, Computed: {}";
// {} version.
inline constexpr std::string_view SIGNATURE_ABSENT =
    "[OTA SECURITY] CRITICAL: Update v{} rejected \u2014 Ed25519 signature absent. All OTA "
    "binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded.";
inline constexpr std::string_view SIGNATURE_FAILED =
    "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and discarded. "
    "Possible supply-chain tampering detected.";
inline constexpr std::string_view NO_BUILD_VERSION =
    "[OTA SECURITY] Downloaded build declares no version; update refused";
inline constexpr std::string_view SEVERAL_BUILD_VERSIONS =
    "[OTA SECURITY] Downloaded build declares more than one version; update refused";
// {} the marker's version, the announced version.
inline constexpr std::string_view BUILD_VERSION_MISMATCH =
    "[OTA SECURITY] Downloaded build declares version {} but the announcement says {}; "
    "update refused";
// {} describe() of the build's header, of this platform's kind.
inline constexpr std::string_view BUILD_FOR_OTHER_PLATFORM =
    "[OTA SECURITY] Downloaded build is for {}, not {}; update refused";
inline constexpr std::string_view BUILD_NOT_EXECUTABLE =
    "[OTA SECURITY] Downloaded build is {}, not {}; update refused";

// --- A small response read whole (fetch_bounded, download.cpp) -----------

inline constexpr std::string_view REQUEST_FAILED = "Request failed";
inline constexpr std::string_view BODY_READ_FAILED = "Error reading response body";
// {} the byte cap.
inline constexpr std::string_view RESPONSE_TOO_LARGE = "Response body exceeds {} bytes";
// {} the Content-Encoding as the client reports it.
inline constexpr std::string_view FEED_ENCODING_REFUSED =
    "Update feed sent Content-Encoding '{}', which was not asked for";

// --- The feed check (feed.cpp) --------------------------------------------

// The check's failure line (err). {} the failure with its causes.
inline constexpr std::string_view CHECK_FAILED_LINE = "[OTA UPDATER] Update check failed: {}";
// {} the URL.
inline constexpr std::string_view INSECURE_FEED_URL =
    "Insecure update feed URL rejected. Update announcements must be fetched over HTTPS: {}";
// {} the status with its reason phrase.
inline constexpr std::string_view FEED_HTTP_ERROR = "Update feed returned HTTP error: {}";

// --- The announcement (announcement/update_metadata.cpp) ------------------

// {} one of the reasons below.
inline constexpr std::string_view INVALID_ANNOUNCEMENT = "Invalid update announcement: {}";
// {} the parser's message.
inline constexpr std::string_view NOT_JSON = "not valid JSON ({})";
inline constexpr std::string_view NOT_OBJECT_OR_ARRAY = "expected a JSON object or array";
// {} the number of values, the most allowed.
inline constexpr std::string_view ARRAY_TOO_LONG = "array form holds {} values, at most {} allowed";
// {} the member's name.
inline constexpr std::string_view MEMBER_REPEATED = "member '{}' occurs more than once";
inline constexpr std::string_view MEMBER_MISSING = "missing member '{}'";
inline constexpr std::string_view MEMBER_NOT_STRING = "member '{}' must be a string";
inline constexpr std::string_view SIGNATURE_NOT_STRING =
    "member 'signature_hex' must be a string or null";
inline constexpr std::string_view MANDATORY_NOT_BOOLEAN = "member 'mandatory' must be a boolean";

// --- The signature check (crypto/) ----------------------------------------

// {} the hex decoder's reason.
inline constexpr std::string_view KEY_HEX_INVALID = "Invalid public key hex: {}";
inline constexpr std::string_view KEY_LENGTH_INVALID =
    "Invalid Ed25519 public key length (must be 32 bytes)";
// {} one of the point reasons below.
inline constexpr std::string_view KEY_POINT_INVALID = "Invalid Ed25519 verifying key point: {}";
// {} the hex decoder's reason.
inline constexpr std::string_view SIGNATURE_HEX_INVALID = "Invalid signature hex: {}";
inline constexpr std::string_view SIGNATURE_LENGTH_INVALID =
    "Invalid Ed25519 signature length (must be 64 bytes)";
// {} one of the two mismatch reasons below.
inline constexpr std::string_view SIGNATURE_MISMATCH =
    "Ed25519 cryptographic signature mismatch: {}";
inline constexpr std::string_view SCALAR_TOO_LARGE = "scalar S is not below the group order";
inline constexpr std::string_view SIGNATURE_DOES_NOT_MATCH =
    "signature does not match the message and key";
// Why 32 bytes are no point of the curve.
inline constexpr std::string_view Y_NOT_REDUCED = "y coordinate is not below the field prime";
inline constexpr std::string_view NO_POINT_FOR_Y = "no curve point has this y coordinate";
inline constexpr std::string_view ZERO_X_WITH_SIGN = "x is zero but its sign bit is set";

// --- The executable's header (download/executable_format.cpp) -------------

// describe() of bytes that are no executable. {} one of the reasons below.
inline constexpr std::string_view NOT_AN_EXECUTABLE = "not an executable ({})";
inline constexpr std::string_view NO_EXECUTABLE_HEADER = "no ELF or PE header";
inline constexpr std::string_view ELF_TRUNCATED = "truncated ELF header";
inline constexpr std::string_view ELF_BAD_CLASS = "invalid ELF class";
inline constexpr std::string_view ELF_BAD_BYTE_ORDER = "invalid ELF byte order";
inline constexpr std::string_view DOS_TRUNCATED = "truncated DOS header";
inline constexpr std::string_view PE_OUT_OF_BOUNDS = "PE header out of bounds";
inline constexpr std::string_view PE_SIGNATURE_MISSING = "DOS header without PE signature";
inline constexpr std::string_view PE_TRUNCATED = "truncated PE header";
inline constexpr std::string_view PE_BAD_MAGIC = "invalid PE optional header magic";
// What sets an executable apart from an ordinary one of its format.
inline constexpr std::string_view DETAIL_32_BIT = "32-bit";
inline constexpr std::string_view DETAIL_BIG_ENDIAN = "big-endian";
inline constexpr std::string_view DETAIL_NO_FILE_TYPE = "no file type";
inline constexpr std::string_view DETAIL_RELOCATABLE = "relocatable object";
inline constexpr std::string_view DETAIL_CORE_DUMP = "core dump";
inline constexpr std::string_view DETAIL_FILE_TYPE = "file type 0x{:04x}";  // {} e_type
inline constexpr std::string_view DETAIL_GUI = "GUI subsystem";
inline constexpr std::string_view DETAIL_NATIVE = "native subsystem";
inline constexpr std::string_view DETAIL_EFI = "EFI application";
inline constexpr std::string_view DETAIL_SUBSYSTEM = "subsystem {}";  // {} the subsystem number
// A machine without a name of its own. {} the machine code.
inline constexpr std::string_view UNKNOWN_MACHINE = "machine 0x{:04x}";

// --- The swap (install/swap.cpp) ------------------------------------------

// Success lines (out). {} the executable path; {} the path, the version in place.
inline constexpr std::string_view SWAPPED_LINE =
    "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: {}";
inline constexpr std::string_view ALREADY_IN_PLACE_LINE =
    "[OTA UPDATER] The executable at {} is already v{}; nothing to swap";
// Failures, in the order the swap can meet them.
inline constexpr std::string_view SWAP_ABANDONED = "Update abandoned: the program is ending";
// {} the expected digest, the computed one.
inline constexpr std::string_view SWAP_DIGEST_MISMATCH =
    "Binary swap aborted: SHA-256 digest mismatch. Expected: {}, Got: {}";
inline constexpr std::string_view NO_EXECUTABLE_PATH =
    "Failed to resolve current running executable path";
inline constexpr std::string_view NO_PARENT_DIRECTORY =
    "Cannot determine parent directory of current executable";
inline constexpr std::string_view SWAP_IN_PROGRESS =
    "another update of this executable is in progress";
inline constexpr std::string_view STAGING_WRITE_FAILED =
    "Failed to write new binary to staging path";
inline constexpr std::string_view MOVE_ASIDE_FAILED =
    "Failed to rename currently running executable to .old";
// {} the system's message, its error number.
inline constexpr std::string_view SWAP_IN_FAILED =
    "Failed to swap new binary into place, rolled back: {} (os error {})";

// --- The run's update state (update_session.cpp, state/record_store.cpp) --

// {} the variable's value, the largest interval, the default interval.
inline constexpr std::string_view INTERVAL_IGNORED_LINE =
    "[OTA UPDATER] Ignoring BRENQUIL_UPDATE_INTERVAL '{}': not a whole number of seconds "
    "from 0 to {}; checking every {} seconds";
// {} why the state folder or record was refused.
inline constexpr std::string_view STATE_NOT_USED_LINE = "[OTA UPDATER] Update state not used: {}";
// {} version, the log's path.
inline constexpr std::string_view BACKGROUND_LINE =
    "[OTA UPDATER] Update to v{} continues in the background (log: {})";
// Lines that name a failure: "<line>: <reason>" on the err stream, and in the
// log with the reason's whole chain of causes.
inline constexpr std::string_view STATE_NOT_SAVED = "[OTA UPDATER] Update state not saved";
inline constexpr std::string_view LOCK_NOT_USED = "[OTA UPDATER] Update lock not used";
inline constexpr std::string_view AGENT_NOT_STARTED =
    "[OTA UPDATER] Background update agent not started";
// What each line of the agent's log begins with: "2027-01-02T17:30:00Z [1234] ".
// {} year, month, day, hours, minutes, seconds (UTC), process id.
inline constexpr std::string_view LOG_LINE_PREFIX = "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z [{}] ";
// The record store's refusals.
inline constexpr std::string_view NO_STATE_FOLDER =
    "No state folder: HOME or LOCALAPPDATA is not set";
// {} the record's file name.
inline constexpr std::string_view NO_RECORD = "No update record {}";
inline constexpr std::string_view FOREIGN_RECORD =
    "Update record {} names another executable or feed";

// --- The background agent (agent.cpp) -------------------------------------

// On the err stream, before there is a log.
inline constexpr std::string_view AGENT_MALFORMED =
    "brenquil-pipeline: malformed update agent invocation";
// {} the failure (on err: with its causes; in the log: its message).
inline constexpr std::string_view AGENT_FAILED = "[OTA UPDATER] Background update agent: {}";
// In the log.
inline constexpr std::string_view AGENT_NO_LOCK =
    "[OTA UPDATER] Background update agent: no update lock";
inline constexpr std::string_view AGENT_NOTHING_HANDED =
    "[OTA UPDATER] Background update agent: nothing handed over";
inline constexpr std::string_view AGENT_NOT_PENDING =
    "[OTA UPDATER] Background update agent: the handed update is no longer pending";

}  // namespace self_update::msg
