// mirva-desktop.exe: the MIRVA site in a window of its own, on Windows.
//
// Built twice: the program itself, on WebView2, and a test program whose web
// content is a stand-in that records what it is asked (MIRVA_FAKE_WEB_VIEW),
// so the engine's windows, menus, keys and restart are tested under Wine.
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/resources/resource_ids.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/url_scheme.h"
#include "platform/win32/win32_engine.h"
#include "shell/config.h"
#include "shell/shell.h"

#ifdef MIRVA_FAKE_WEB_VIEW
#include <fstream>

#include "platform/win32/testing/fake_web_view.h"
#elif defined(MIRVA_HAVE_WEBVIEW2)
#include "platform/win32/webview2/factory.h"
#endif

namespace {

using mirva::platform::win32::print_to_console;

std::string utf8(std::wstring_view text) {
  // Only for messages: the engine reads the command line itself.
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

using mirva::platform::win32::InstanceLock;
using mirva::platform::win32::InstanceOutcome;
using mirva::platform::win32::SingleInstance;

class HeldInstance : public InstanceLock {
 public:
  explicit HeldInstance(std::unique_ptr<SingleInstance> instance) : instance_(std::move(instance)) {}
  bool listen(std::function<void(std::function<void()>)> post_to_loop,
              std::function<bool(std::string)> on_message) override {
    return instance_->listen(std::move(post_to_loop), std::move(on_message));
  }
  void release() override { instance_->release(); }

 private:
  std::unique_ptr<SingleInstance> instance_;
};

// One instance per user (named mutex and pipe) and the deep-link scheme in
// the user's registry.
void use_the_system(mirva::platform::win32::Win32EngineOptions& options) {
  options.acquire_instance = [](const std::string& identifier, const std::string& payload,
                                InstanceOutcome& outcome) -> std::unique_ptr<InstanceLock> {
    SingleInstance::Outcome got = SingleInstance::Outcome::standalone;
    auto instance = SingleInstance::acquire(identifier, payload, got);
    switch (got) {
      case SingleInstance::Outcome::primary:
        outcome = InstanceOutcome::primary;
        break;
      case SingleInstance::Outcome::handed_over:
        outcome = InstanceOutcome::handed_over;
        break;
      case SingleInstance::Outcome::not_delivered:
        outcome = InstanceOutcome::not_delivered;
        break;
      case SingleInstance::Outcome::standalone:
        outcome = InstanceOutcome::standalone;
        break;
    }
    if (!instance) return nullptr;
    return std::make_unique<HeldInstance>(std::move(instance));
  };
  options.register_schemes = [](const std::vector<std::string>& schemes, const std::filesystem::path& executable) {
    return mirva::platform::win32::register_url_schemes(schemes, executable);
  };
}

#ifdef MIRVA_FAKE_WEB_VIEW
// The test program's settings come from its environment: a test starts it
// as the user would, with arguments, and reads what it did from files.
std::filesystem::path env_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}
#endif

}  // namespace

int wmain(int argc, wchar_t** argv) {
  mirva::shell::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg == L"--") break;
    if (arg == L"--help" || arg == L"-h") {
      print_to_console(mirva::shell::kUsage, false);
      return 0;
    }
    if (arg == L"--version") {
      print_to_console(std::string(mirva::shell::kProductName) + " " + mirva::shell::kVersion + "\n", false);
      return 0;
    }
    if (arg == L"--journal") {
      options.open_journal = true;
      continue;
    }
    if (!arg.empty() && arg[0] == L'-') {
      print_to_console("mirva-desktop : option inconnue « " + utf8(arg) +
                           " »\n"
                           "Essayez « mirva-desktop --help » pour la liste des options.\n",
                       true);
      return 2;
    }
  }

  mirva::platform::win32::Win32EngineOptions engine_options;
  engine_options.window_icon_resource = MIRVA_ICON;
  use_the_system(engine_options);
#ifdef MIRVA_FAKE_WEB_VIEW
  const std::filesystem::path log = env_path(L"MIRVA_FAKE_VIEW_LOG");
  engine_options.web_views = mirva::platform::win32::make_fake_web_view_factory(log);
  engine_options.config_dir = env_path(L"MIRVA_CONFIG_DIR");
  // One instance only where a test asks for it: the others start several.
  engine_options.single_instance = !env_path(L"MIRVA_SINGLE_INSTANCE").empty();
  engine_options.register_url_schemes = false;
  engine_options.open_url = [log](const std::string& url) {
    std::ofstream(log, std::ios::app | std::ios::binary) << "system open " << url << '\n';
  };
#elif defined(MIRVA_HAVE_WEBVIEW2)
  const mirva::platform::AppConfig config = mirva::shell::app_config();
  engine_options.web_views = mirva::platform::win32::webview2::make_factory(config.identity);
#endif
  auto engine = mirva::platform::win32::make_win32_engine(std::move(engine_options));
  const int code = mirva::shell::run(*engine, mirva::shell::app_config(), options);
  if (engine->hand_over_failed()) {
    print_to_console("mirva-desktop : impossible de transmettre le lien à l'instance ouverte\n", true);
  }
  return code;
}
