#include "platform/gtk/language.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <optional>

namespace mirva::platform::gtk {

namespace {

// What LANGUAGE was before the engine set it, if it was set at all.
struct UserLanguage {
  bool known = false;
  std::optional<std::string> language;
  std::vector<std::string> web;
};

UserLanguage& user() {
  static UserLanguage kept;
  return kept;
}

bool is_c_locale(const char* name) {
  return name == nullptr || std::string_view(name) == "C" || std::string_view(name) == "POSIX";
}

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for C and POSIX.
std::optional<std::string> web_tag(std::string_view name) {
  if (is_c_locale(std::string(name).c_str())) return std::nullopt;
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty()) return std::nullopt;
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  for (char c : tag) {
    if (!g_ascii_isalnum(c) && c != '-') return std::nullopt;
  }
  return tag;
}

}  // namespace

void speak_french_before_gtk() {
  UserLanguage& kept = user();
  if (!kept.known) {
    kept.known = true;
    if (const char* language = g_getenv("LANGUAGE")) kept.language = language;
    for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name) {
      if (auto tag = web_tag(*name); tag && std::find(kept.web.begin(), kept.web.end(), *tag) == kept.web.end()) {
        kept.web.push_back(*tag);
      }
    }
  }
  // GNU gettext takes LANGUAGE before the locale's own language.
  g_setenv("LANGUAGE", "fr", TRUE);
}

void speak_french_after_gtk() {
  // Under the C locale gettext translates nothing, LANGUAGE or not.
  if (is_c_locale(std::setlocale(LC_MESSAGES, nullptr))) {
    for (const char* french : {"fr_FR.UTF-8", "fr_FR.utf8", "fr_FR", "C.UTF-8"}) {
      if (std::setlocale(LC_MESSAGES, french) != nullptr) break;
    }
  }
  // GTK chose the direction from the user's language as it started.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
}

std::vector<std::string> user_web_languages() { return user().web; }

GObjectPtr<GAppLaunchContext> user_launch_context() {
  GObjectPtr<GAppLaunchContext> context;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = GObjectPtr<GAppLaunchContext>(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  } else {
    context = adopt(g_app_launch_context_new());
  }
  const UserLanguage& kept = user();
  if (kept.known) {
    if (kept.language) {
      g_app_launch_context_setenv(context.get(), "LANGUAGE", kept.language->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), "LANGUAGE");
    }
  }
  return context;
}

void restore_user_language() {
  const UserLanguage& kept = user();
  if (!kept.known) return;
  if (kept.language) {
    g_setenv("LANGUAGE", kept.language->c_str(), TRUE);
  } else {
    g_unsetenv("LANGUAGE");
  }
}

}  // namespace mirva::platform::gtk
