#include "shell/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/capability.h"
#include "shell/navigation.h"

namespace mirva::shell {
namespace {

using platform::WindowConfig;
using platform::WindowUrl;

WindowConfig window(std::string label, WindowUrl::Kind kind, std::string value) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = {kind, std::move(value)};
  return w;
}

std::string read_source_file(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(MIRVA_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whatever site a build is configured for, its start page must be one the
// page commands are granted to: otherwise the site loads but its journal
// calls are refused, and nothing says why.
TEST(Config, TheStartPageMayWriteToTheJournal) {
  const auto c = app_config();
  ASSERT_FALSE(c.windows.empty());
  const auto start = url::Url::parse(c.windows[0].url.value);
  ASSERT_TRUE(start) << c.windows[0].url.value;
  const auto capability = platform::Capability::build(c.grants);
  ASSERT_TRUE(capability) << capability.error().message;
  EXPECT_TRUE(capability->allows("debug_log", "main", *start)) << start->href();
  EXPECT_FALSE(capability->allows("debug_log", "journal", *start));
}

// The system hands the login callback back only through a scheme the desktop
// entry registers, and matches windows to the entry by its class.
TEST(Config, TheDesktopEntryRegistersTheDeepLinkSchemes) {
  const auto c = app_config();
  const auto entry = read_source_file("packaging/mirva-desktop.desktop");
  ASSERT_FALSE(entry.empty());
  ASSERT_FALSE(c.deep_link_schemes.empty());
  for (const auto& scheme : c.deep_link_schemes) {
    EXPECT_NE(entry.find("x-scheme-handler/" + scheme + ";"), std::string::npos) << scheme;
  }
  EXPECT_NE(entry.find("\nStartupWMClass=" + c.identity.package_name + "\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=" + c.identity.package_name + " %u\n"), std::string::npos);
}

// A restored or first size below the minimum would be grown by the toolkit
// on one platform and refused on another.
TEST(Config, TheMainWindowStartsWithinItsOwnMinimum) {
  const auto c = app_config();
  ASSERT_FALSE(c.windows.empty());
  const auto& main = c.windows[0];
  ASSERT_TRUE(main.min_inner_size);
  EXPECT_GE(main.inner_size.width, main.min_inner_size->width);
  EXPECT_GE(main.inner_size.height, main.min_inner_size->height);
}

TEST(ServiceOrigin, ReducesTheStartUrl) {
  struct Case {
    const char* start;
    const char* origin;
  };
  const Case cases[] = {
      {"https://www.mirva.fr/auth/login", "https://www.mirva.fr/"},
      {"https://www.mirva.fr", "https://www.mirva.fr/"},
      {"https://user:pw@Www.Mirva.fr:8443/a/b?q=1#f", "https://user:pw@www.mirva.fr:8443/"},
      {"http://127.0.0.1:5173/auth/login?x", "http://127.0.0.1:5173/"},
      {"https://www.mirva.fr:443/x", "https://www.mirva.fr/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_origin({window("main", WindowUrl::Kind::external, c.start)}).href(), c.origin) << c.start;
  }
}

TEST(ServiceOrigin, FirstMainWinsAndOtherLabelsPlayNoPart) {
  const std::vector<WindowConfig> windows{
      window("journal", WindowUrl::Kind::external, "https://other.example/"),
      window("main", WindowUrl::Kind::external, "https://first.example/x"),
      window("main", WindowUrl::Kind::external, "https://second.example/x"),
  };
  EXPECT_EQ(service_origin(windows).href(), "https://first.example/");
}

TEST(ServiceOriginDeathTest, ConfigurationsWithoutARemoteMainWindowStop) {
  EXPECT_EXIT(service_origin({window("Main", WindowUrl::Kind::external, "https://a.example/")}),
              testing::ExitedWithCode(101), "fenêtre main");
  EXPECT_EXIT(service_origin({}), testing::ExitedWithCode(101), "fenêtre main");
  EXPECT_EXIT(service_origin({window("main", WindowUrl::Kind::app, "index.html")}), testing::ExitedWithCode(101),
              "la fenêtre main charge une URL distante");
  EXPECT_EXIT(service_origin({window("main", WindowUrl::Kind::custom, "mirva-desktop://x")}),
              testing::ExitedWithCode(101), "la fenêtre main charge une URL distante");
}

TEST(Assets, ServesTheEmbeddedPagesByExactKey) {
  const auto table = asset_table();
  ASSERT_EQ(table.entries().size(), 3u);
  EXPECT_EQ(table.entries()[0].key, "/index.html");
  EXPECT_EQ(table.entries()[1].key, "/journal.html");
  EXPECT_EQ(table.entries()[2].key, "/error.html");
  for (const auto& entry : table.entries()) {
    const auto served = table.get(entry.key);
    ASSERT_TRUE(served) << entry.key;
    EXPECT_EQ(served->size(), entry.size) << entry.key;
    // Byte for byte what is in dist/, line ends included.
    EXPECT_EQ(*served, read_source_file("dist" + std::string(entry.key))) << entry.key;
  }
  for (const char* missing : {"/Journal.html", "journal.html", "/", "", "/index.htm", "/journal.html/"}) {
    EXPECT_FALSE(table.get(missing)) << missing;
  }
}

}  // namespace
}  // namespace mirva::shell
