#include "shell/scripts.h"

#include "shell/instrumentation_js.h"

namespace mirva::shell {

std::string_view instrumentation_script() { return kInstrumentationJs; }

std::string compose_init_script(std::string_view version) {
  std::string text = "window.__MIRVA_DESKTOP__ = \"";
  for (char c : version) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  text += "\";\n";
  text += "if (document.documentElement) document.documentElement.dataset.desktop = \"1\";\n";
  text += instrumentation_script();
  return text;
}

}  // namespace mirva::shell
