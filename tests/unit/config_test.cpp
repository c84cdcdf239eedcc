#include <gtest/gtest.h>

#include "shell/config.h"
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

TEST(Config, ShippedConfigurationShape) {
  const auto c = app_config();
  EXPECT_EQ(c.identity.product_name, "MIRVA");
  EXPECT_EQ(c.identity.version, std::string(MIRVA_VERSION));
  EXPECT_EQ(c.identity.identifier, "fr.mirva.desktop");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create_at_start);
  EXPECT_EQ(main.url.kind, WindowUrl::Kind::external);
  EXPECT_EQ(url::Url::parse(main.url.value)->pathname(), "/auth/login");
  EXPECT_EQ(main.title, "MIRVA");
  EXPECT_EQ(main.inner_size, (platform::Size{1280, 800}));
  EXPECT_EQ(main.min_inner_size, (platform::Size{1024, 700}));
  EXPECT_EQ(main.theme, platform::Theme::dark);
  EXPECT_EQ(main.background, (platform::Rgba{12, 12, 12, 255}));
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"mirva-desktop"});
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
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].key, "/index.html");
  EXPECT_EQ(table.entries()[1].key, "/journal.html");
  const auto index = table.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 138u);
  EXPECT_EQ(*index,
            "<!doctype html>\r\n<html lang=\"fr\">\r\n  <head>\r\n    <meta charset=\"utf-8\" />\r\n"
            "    <title>MIRVA</title>\r\n  </head>\r\n  <body></body>\r\n</html>\r\n");
  const auto journal = table.get("/journal.html");
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), table.entries()[1].size);
  EXPECT_NE(journal->find("<title>Journal</title>"), std::string::npos);
  EXPECT_EQ(journal->substr(journal->size() - 2), "\r\n");
  for (const char* missing : {"/Journal.html", "journal.html", "/", "", "/index.htm", "/journal.html/"}) {
    EXPECT_FALSE(table.get(missing)) << missing;
  }
}

}  // namespace
}  // namespace mirva::shell
