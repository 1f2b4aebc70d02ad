#include <gtest/gtest.h>

#include <utility>

#include "self_update/http_client.hpp"

namespace {

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {302, "302 Found"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(self_update::http_status_text(status), text);
}

}  // namespace
