#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/config.h"
#include "platform/page/scripts.h"

namespace mirva::platform {
namespace {

// The link script is one function expression, called with its configuration
// as JSON; what it is called with is read back here.
nlohmann::json link_opener_config() {
  const std::string script = page::link_opener_script();
  const auto call = script.rfind("})\n(");
  const std::string end = ");\n";
  if (call == std::string::npos || script.size() < call + 4 + end.size() ||
      script.compare(script.size() - end.size(), end.size(), end) != 0) {
    return nullptr;
  }
  return nlohmann::json::parse(script.substr(call + 4, script.size() - end.size() - call - 4), nullptr, false);
}

TEST(PageScripts, TheLinkScriptOpensWhatTheCoreMayHandToTheSystem) {
  const auto config = link_opener_config();
  ASSERT_TRUE(config.is_object()) << page::link_opener_script();
  EXPECT_EQ(config.value("localScheme", ""), kLocalScheme);
  ASSERT_TRUE(config["systemSchemes"].is_array());
  std::vector<std::string> given;
  for (const auto& scheme : config["systemSchemes"]) given.push_back(scheme.get<std::string>());
  const auto schemes = system_schemes();
  EXPECT_EQ(given, std::vector<std::string>(schemes.begin(), schemes.end()));

  // And the list is the one the core judges by.
  for (const char* text : {"http://exemple.test/", "https://exemple.test/", "mailto:a@exemple.test", "tel:+33100",
                           "HTTPS://exemple.test/", "file:///etc/passwd", "javascript:void 0", "ftp://exemple.test/",
                           "app://localhost/", "mirva://callback", "data:text/plain,x"}) {
    const auto url = url::Url::parse(text);
    ASSERT_TRUE(url) << text;
    const bool listed = std::find(given.begin(), given.end(), url->scheme()) != given.end();
    EXPECT_EQ(may_hand_to_system(*url), listed) << text;
  }
  EXPECT_EQ(given.size(), 4u);
}

TEST(PageScripts, TheBridgeScriptIsCalledWithTheEnginesChannel) {
  const std::string expression = "(function () { return null; })()";
  const std::string script = page::bridge_native_script(expression);
  // The channel, then the ports the engine refuses by itself.
  const auto call = script.rfind("\n(" + expression + ", [");
  ASSERT_NE(call, std::string::npos) << script.substr(script.size() - 200);
  EXPECT_EQ(script.substr(script.size() - 4), "]);\n");
  EXPECT_NE(script.find(",6000,", call), std::string::npos);
  EXPECT_TRUE(page::is_bad_port(6000));
  EXPECT_FALSE(page::is_bad_port(443));
  EXPECT_EQ(script.find("messageHandlers"), std::string::npos) << "the engine's channel comes from the engine";
}

}  // namespace
}  // namespace mirva::platform
