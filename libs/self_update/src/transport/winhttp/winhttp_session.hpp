#pragma once

// The WinHTTP sessions a client sends its requests through, and everything
// about a request that depends on the session: its proxy. Both sessions are
// asynchronous, send the client's User-Agent, require TLS 1.2 at least (1.3
// where the system knows it) and follow no redirect themselves (the client's
// loop does, by our rules):
// - the system session takes the system's proxy settings: a proxy configured
//   for WinHTTP itself (netsh winhttp) wins; otherwise the automatic proxy
//   configuration (Windows 8.1 and later), or where the system refuses that,
//   WinHTTP's default plus the user's fixed proxy, looked up per request;
// - the direct session has no proxy at all: the loopback hosts are reached
//   through it, so that no proxy ever sees a request meant for this machine.

#include <windows.h>
// windows.h first: winhttp.h depends on it.
#include <winhttp.h>

#include <memory>
#include <string>
#include <string_view>

#include "self_update/error.hpp"

namespace self_update::detail {

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
// A WinHTTP handle, closed at the end of its owner.
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// Immutable once open; its members may be called from any thread.
class WinHttpSessions {
 public:
  // Opens both sessions, each sending `user_agent` (UTF-8) as the User-Agent
  // of its requests (WinHTTP's agent name) and with `callback` for
  // `notifications` on every handle made from it. Errors, with the system's
  // error: "Cannot open a WinHTTP session" (ERROR_NO_UNICODE_TRANSLATION for
  // a `user_agent` that is not well-formed UTF-8), "Cannot require TLS 1.2",
  // "Cannot turn off automatic redirects", "Cannot set up WinHTTP
  // notifications".
  [[nodiscard]] static Result<WinHttpSessions> open(std::string_view user_agent,
                                                    WINHTTP_STATUS_CALLBACK callback,
                                                    DWORD notifications);

  // The session for a request to `host` (as the URL parser found it): the
  // direct one for the loopback hosts, the system one for any other.
  HINTERNET for_host(std::string_view host) const;

  // Sets the proxy of `request`, made from for_host(host)'s session: none
  // for the loopback hosts (the session has none; this says so again for
  // the request), the user's fixed proxy where the system session does
  // without the automatic configuration, otherwise the session's own. False
  // (with the system's error in GetLastError) when WinHTTP refuses the
  // setting.
  bool set_proxy(HINTERNET request, std::string_view host) const;

 private:
  WinHttpSessions(InternetHandle system, InternetHandle direct, bool use_user_proxy_settings);

  InternetHandle system_;  // with the system's proxy settings
  InternetHandle direct_;  // no proxy: for loopback hosts
  bool use_user_proxy_settings_;
};

}  // namespace self_update::detail
