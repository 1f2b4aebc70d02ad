#pragma once

// The root certificates this program trusts for HTTPS, built in: taken at
// build time from the certificate files of Debian's ca-certificates package
// (see cmake/root_certificates.cmake). No certificate store of the system is
// consulted; a new build of the program brings a new set.

#include <string_view>

namespace self_update::detail {

// Every built-in root certificate in PEM, one after another, in the order of
// the package's file names. Static storage; built at the first call.
// Thread-safe.
std::string_view built_in_root_certificates_pem();

}  // namespace self_update::detail
