// brenquil-docgen: writes the manual page and the shell completions of the
// program from its command table, at build time.
//
//   brenquil-docgen KIND FILE [KIND FILE]...
//
// KIND is man, bash, zsh, fish or powershell. The manual page's date comes
// from SOURCE_DATE_EPOCH when it is set; otherwise the page has none. Exit
// status 0 on success, 1 when a file cannot be written, 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "completions.hpp"
#include "man_page.hpp"

namespace {

constexpr std::string_view USAGE =
    "usage: brenquil-docgen KIND FILE [KIND FILE]...  (KIND: man, bash, zsh, fish, powershell)\n";

std::optional<std::string> content_of(std::string_view kind) {
  using namespace brenquil::docgen;
  if (kind == "man") {
    std::optional<std::string> date;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr) {
      date = date_of_epoch(epoch);
      if (!date) std::fputs("brenquil-docgen: SOURCE_DATE_EPOCH ignored: not a date\n", stderr);
    }
    return man_page(date);
  }
  if (kind == "bash") return bash_completion();
  if (kind == "zsh") return zsh_completion();
  if (kind == "fish") return fish_completion();
  if (kind == "powershell") return powershell_completion();
  return std::nullopt;
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs(USAGE.data(), stderr);
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::optional<std::string> text = content_of(argv[i]);
    if (!text) {
      std::fprintf(stderr, "brenquil-docgen: unknown kind '%s'\n%s", argv[i], USAGE.data());
      return 2;
    }
    const char* path = argv[i + 1];
    if (!write_file(path, *text)) {
      std::fprintf(stderr, "brenquil-docgen: cannot write %s\n", path);
      return 1;
    }
  }
  return 0;
}
