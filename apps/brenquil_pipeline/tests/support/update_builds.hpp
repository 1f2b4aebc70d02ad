#pragma once

#include <string>

#include "self_update/testing/signing_key.hpp"

namespace brenquil::testing {

// The program at `exe` as a build of `version` (as long as "0.1.0") that
// trusts `key` instead of the built-in verifying key `built_in_key`: its
// bytes with the key's and the version marker's text replaced.
std::string make_build(const std::string& exe, const std::string& built_in_key,
                       const std::string& version,
                       const self_update::test_support::SigningKey& key);

// The announcement of `build` as version `version`, served at `url`, signed
// with `key`.
std::string signed_announcement(const std::string& build, const std::string& url,
                                const std::string& version,
                                const self_update::test_support::SigningKey& key);

}  // namespace brenquil::testing
