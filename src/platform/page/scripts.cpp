/*
 * Supplies the page scripts. Fixed ones are returned as stored text. Parameterized ones are their
 * function source followed by a call whose arguments are built here, such as the port table and
 * the link opener's scheme settings. is_bad_port and the native bridge script read the same port
 * table.
 */
#include "platform/page/scripts.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/config.h"
#include "platform/page/bridge_native_js.h"
#include "platform/page/bridge_page_js.h"
#include "platform/page/dialog_asks_js.h"
#include "platform/page/dialog_words_js.h"
#include "platform/page/frame_asks_js.h"
#include "platform/page/link_opener_js.h"
#include "platform/page/permission_asks_js.h"

namespace mirva::platform::page {

namespace {

// The script files that take parameters are one function expression each;
// the call is added here, so the values never pass through the page's world.
std::string called_with(std::string_view function_source, std::string_view argument) {
  // The argument text is pasted in unquoted, as source, so it must already be JavaScript: an
  // expression, or several separated by commas.
  std::string text(function_source);
  text += "(";
  text += argument;
  text += ");\n";
  return text;
}

// The Fetch Standard's list.
constexpr int kBadPorts[] = {0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
                             37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,
                             110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,
                             427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,
                             563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045,
                             4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

}  // namespace

// Linear scan of kBadPorts; port 0 is listed, so it counts as bad.
bool is_bad_port(int port) {
  return std::find(std::begin(kBadPorts), std::end(kBadPorts), port) != std::end(kBadPorts);
}

std::string_view bridge_page_script() { return kBridgePageJs; }

std::string_view permission_asks_script() { return kPermissionAsksJs; }

std::string bridge_native_script(std::string_view native_post) {
  nlohmann::json ports = nlohmann::json::array();
  for (int port : kBadPorts) ports.push_back(port);
  // The function gets two arguments: native_post as given, then the port table as a JSON array, as
  // in "(post, [0,1,7,...]);".
  return called_with(kBridgeNativeJs, std::string(native_post) + ", " + ports.dump());
}

std::string frame_asks_script(std::string_view native_post) { return called_with(kFrameAsksJs, native_post); }

std::string_view dialog_asks_script() { return kDialogAsksJs; }

std::string dialog_words_script(std::string_view native_post) { return called_with(kDialogWordsJs, native_post); }

std::string link_opener_script() {
  nlohmann::json schemes = nlohmann::json::array();
  for (std::string_view scheme : system_schemes()) schemes.push_back(scheme);
  // Serialized as JSON, so each scheme string is quoted and escaped before it becomes the call's
  // single object argument.
  const nlohmann::json config{{"localScheme", kLocalScheme}, {"systemSchemes", std::move(schemes)}};
  return called_with(kLinkOpenerJs, config.dump());
}

}  // namespace mirva::platform::page
