#include "platform/capability.h"

#include <gtest/gtest.h>

#include "shell/config.h"

namespace mirva {
namespace {

platform::Capability shipped_capability() {
  auto config = shell::make_app_config(
      "https://www.mirva.fr/auth/login",
      {"https://www.mirva.fr", "https://mirva.fr", "http://localhost:5173", "http://127.0.0.1:5173"});
  auto cap = platform::Capability::build(config.grants);
  EXPECT_TRUE(cap.has_value());
  return std::move(cap.value());
}

struct AuthCase {
  const char* command;
  const char* window;
  const char* page;
  bool allowed;
};

TEST(Capability, ShippedGrantsMatrix) {
  const auto cap = shipped_capability();
  const AuthCase cases[] = {
      // The journal window's local page: read and clear, not log.
      {"debug_read", "journal", "app://localhost/journal.html", true},
      {"debug_clear", "journal", "app://localhost/journal.html", true},
      {"debug_log", "journal", "app://localhost/journal.html", false},
      // Local pages of the main window may do all three.
      {"debug_log", "main", "app://localhost/index.html", true},
      {"debug_read", "main", "app://localhost/index.html", true},
      // The site in the main window: log only.
      {"debug_log", "main", "https://www.mirva.fr/explore/events?x=1#y", true},
      {"debug_log", "main", "https://mirva.fr/", true},
      {"debug_log", "main", "https://WWW.MIRVA.FR:443/a", true},
      {"debug_log", "main", "http://localhost:5173/auth/login", true},
      {"debug_log", "main", "http://127.0.0.1:5173/", true},
      {"debug_read", "main", "https://www.mirva.fr/", false},
      {"debug_clear", "main", "https://www.mirva.fr/", false},
      {"plugin:opener|open_url", "main", "https://www.mirva.fr/", false},
      {"plugin:opener|open_url", "journal", "app://localhost/journal.html", true},
      // The same site page anywhere else, or on another scheme, port or host.
      {"debug_log", "journal", "https://www.mirva.fr/", false},
      {"debug_log", "other", "https://www.mirva.fr/", false},
      {"debug_log", "Main", "https://www.mirva.fr/", false},
      {"debug_log", "main", "http://www.mirva.fr/", false},
      {"debug_log", "main", "https://www.mirva.fr:8443/", false},
      {"debug_log", "main", "https://evil.mirva.fr/", false},
      {"debug_log", "main", "https://www.mirva.fr.evil.com/", false},
      {"debug_log", "main", "http://localhost:5174/", false},
      {"debug_log", "main", "http://localhost/", false},
      {"debug_log", "main", "https://localhost:5173/", false},
      {"debug_log", "main", "http://[::1]:5173/", false},
      {"debug_log", "main", "http://127.0.0.2:5173/", false},
      // A local-scheme URL on another host is not a local page.
      {"debug_read", "journal", "app://evil/journal.html", false},
      {"debug_read", "journal", "https://localhost/journal.html", false},
      // Unknown names and case variants are never granted.
      {"Debug_log", "main", "https://www.mirva.fr/", false},
      {"unknown", "main", "app://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    auto page = url::Url::parse(c.page);
    ASSERT_TRUE(page) << c.page;
    EXPECT_EQ(cap.allows(c.command, c.window, *page), c.allowed) << c.command << " " << c.window << " " << c.page;
  }
}

TEST(Capability, RemoteOriginThatDoesNotParseIsAConfigurationError) {
  platform::Grant grant{{"x"}, {"main"}, false, {"not a url"}};
  EXPECT_FALSE(platform::Capability::build({grant}).has_value());
}

}  // namespace
}  // namespace mirva
