#pragma once

#include <filesystem>
#include <string>

namespace brenquil::testing {

// One whole update of a stand-in for the installed program, on any platform:
// announces `new_build` (this program's own executable, whose marker declares
// the current version), served at `url`, to an updater whose executable is
// `installed` (holding an older stand-in) and whose running version is older;
// lets the update run to its end, then checks every outcome with test
// assertions: the progress lines and no failure line, the new build at
// `installed` and the old one at `backup`, no staging file left, and the new
// build printing the cdc report when run.
void expect_update_replaces_installed_copy(const std::filesystem::path& installed,
                                           const std::filesystem::path& backup,
                                           const std::string& new_build, const std::string& url);

// The same update and checks, except the run of the new build: for a folder
// that no program can be started from (under wine, a path longer than
// MAX_PATH, which its CreateProcessW refuses).
void expect_update_swaps_in_new_build(const std::filesystem::path& installed,
                                      const std::filesystem::path& backup,
                                      const std::string& new_build, const std::string& url);

}  // namespace brenquil::testing
