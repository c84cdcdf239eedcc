#include "platform/page/scripts.h"

#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/config.h"
#include "platform/page/bridge_native_js.h"
#include "platform/page/bridge_page_js.h"
#include "platform/page/dialog_asks_js.h"
#include "platform/page/dialog_words_js.h"
#include "platform/page/link_opener_js.h"
#include "platform/page/permission_asks_js.h"

namespace mirva::platform::page {

namespace {

// The script files that take parameters are one function expression each;
// the call is added here, so the values never pass through the page's world.
std::string called_with(std::string_view function_source, std::string_view argument) {
  std::string text(function_source);
  text += "(";
  text += argument;
  text += ");\n";
  return text;
}

}  // namespace

std::string_view bridge_page_script() { return kBridgePageJs; }

std::string_view permission_asks_script() { return kPermissionAsksJs; }

std::string bridge_native_script(std::string_view native_post) { return called_with(kBridgeNativeJs, native_post); }

std::string_view dialog_asks_script() { return kDialogAsksJs; }

std::string dialog_words_script(std::string_view native_post) { return called_with(kDialogWordsJs, native_post); }

std::string link_opener_script() {
  nlohmann::json schemes = nlohmann::json::array();
  for (std::string_view scheme : system_schemes()) schemes.push_back(scheme);
  const nlohmann::json config{{"localScheme", kLocalScheme}, {"systemSchemes", std::move(schemes)}};
  return called_with(kLinkOpenerJs, config.dump());
}

}  // namespace mirva::platform::page
