#include <windows.h>

#include <string>

#include "support/route_server_info.hpp"

namespace self_update::test_support {

// Wine maps drive Z: to the root of the machine it runs on.
std::string host_path(const std::string& path) {
  return path.starts_with('/') ? "Z:" + path : path;
}

// Through the Windows call, which is what the system's own libraries (wine's
// WinHTTP reading http_proxy among them) see; the names and values are ASCII.
void set_environment(const char* name, const char* value) {
  const std::string text_name(name);
  const std::wstring wide_name(text_name.begin(), text_name.end());
  if (value == nullptr) {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    return;
  }
  const std::string text_value(value);
  const std::wstring wide_value(text_value.begin(), text_value.end());
  SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

}  // namespace self_update::test_support
