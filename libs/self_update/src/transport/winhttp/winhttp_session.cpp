#include "transport/winhttp/winhttp_session.hpp"

#include <optional>
#include <utility>

#include "transport/url.hpp"
#include "transport/winhttp/winhttp_request.hpp"
#include "unicode/to_utf16.hpp"

namespace self_update::detail {
namespace {

constexpr const char* SESSION_REFUSED = "Cannot open a WinHTTP session";

// An asynchronous session with our settings; `access` is its proxy mode.
// WinHTTP sends the agent name as every request's User-Agent.
[[nodiscard]] Result<InternetHandle> open_session(const std::wstring& user_agent, DWORD access,
                                                  WINHTTP_STATUS_CALLBACK callback,
                                                  DWORD notifications) {
  InternetHandle session(WinHttpOpen(user_agent.c_str(), access, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) {
    return std::unexpected(Error(SESSION_REFUSED, windows_error(GetLastError())));
  }
  const auto fail = [](const char* what) {
    return std::unexpected(Error(what, windows_error(GetLastError())));
  };
  // TLS 1.2 at least; 1.3 where the system knows it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      return fail("Cannot require TLS 1.2");
    }
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
    return fail("Cannot turn off automatic redirects");
  }
  if (WinHttpSetStatusCallback(session.get(), callback, notifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail("Cannot set up WinHTTP notifications");
  }
  return session;
}

// True when a proxy is configured for WinHTTP itself.
bool has_winhttp_proxy() {
  WINHTTP_PROXY_INFO configured{};
  if (!WinHttpGetDefaultProxyConfiguration(&configured)) return false;
  const bool named = configured.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
                     configured.lpszProxy != nullptr && configured.lpszProxy[0] != L'\0';
  // The query allocates both strings for the caller, who must free them with GlobalFree. `named`
  // is computed beforehand because it reads one of them.
  for (LPWSTR text : {configured.lpszProxy, configured.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return named;
}

// Without WinHTTP's automatic proxy (older systems): the user's fixed proxy
// setting, when there is one.
void apply_user_proxy(HINTERNET request) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return;
  // Only a fixed proxy is applied; a configuration script's URL is not used, but it is allocated
  // by the query as well and so is freed below with the others.
  if (user.lpszProxy != nullptr) {
    WINHTTP_PROXY_INFO named{};
    named.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    named.lpszProxy = user.lpszProxy;
    named.lpszProxyBypass = user.lpszProxyBypass;
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &named, sizeof named);
  }
  for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
}

}  // namespace

WinHttpSessions::WinHttpSessions(InternetHandle system, InternetHandle direct,
                                 bool use_user_proxy_settings)
    : system_(std::move(system)),
      direct_(std::move(direct)),
      use_user_proxy_settings_(use_user_proxy_settings) {}

Result<WinHttpSessions> WinHttpSessions::open(std::string_view user_agent,
                                              WINHTTP_STATUS_CALLBACK callback,
                                              DWORD notifications) {
  const std::optional<std::wstring> agent = unicode::to_utf16_strict<wchar_t>(user_agent);
  if (!agent) {
    return std::unexpected(Error(SESSION_REFUSED, windows_error(ERROR_NO_UNICODE_TRANSLATION)));
  }
  bool use_user_proxy_settings = false;
  auto system = open_session(
      *agent,
      has_winhttp_proxy() ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
      callback, notifications);
  if (!system) {
    use_user_proxy_settings = true;
    system = open_session(*agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, callback, notifications);
  }
  if (!system) return std::unexpected(std::move(system.error()));
  auto direct = open_session(*agent, WINHTTP_ACCESS_TYPE_NO_PROXY, callback, notifications);
  if (!direct) return std::unexpected(std::move(direct.error()));
  return WinHttpSessions(std::move(*system), std::move(*direct), use_user_proxy_settings);
}

HINTERNET WinHttpSessions::for_host(std::string_view host) const {
  return is_loopback_host(host) ? direct_.get() : system_.get();
}

// False means only that the direct setting for a loopback host was not accepted. For other hosts
// the result is true whether or not a user proxy was found or applied, and the request otherwise
// keeps its session's proxy mode.
bool WinHttpSessions::set_proxy(HINTERNET request, std::string_view host) const {
  if (is_loopback_host(host)) {
    WINHTTP_PROXY_INFO direct{};
    direct.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    return WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &direct, sizeof direct) != FALSE;
  }
  if (use_user_proxy_settings_) apply_user_proxy(request);
  return true;
}

}  // namespace self_update::detail
