#include "platform/gtk/url_schemes.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gtk/glib_ptr.h"

namespace mirva::platform::gtk {

namespace {

std::string mime_type_of(const std::string& scheme) { return "x-scheme-handler/" + scheme; }

bool declares(GAppInfo* app, const std::string& type) {
  const char* const* types = g_app_info_get_supported_types(app);
  for (; types != nullptr && *types != nullptr; ++types) {
    if (type == *types) return true;
  }
  return false;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Single-line values only: a newline in a name would start a new key.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

std::string desktop_exec_line(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
  });
  std::string quoted;
  if (plain) {
    quoted = path;
  } else {
    // Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; the
    // value as a whole then escapes its backslashes once more.
    std::string inner;
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
      inner += c;
    }
    quoted = "\"";
    for (char c : inner) {
      if (c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  return quoted + " %u";
}

void register_url_schemes(const Identity& identity, const std::vector<std::string>& schemes,
                          const std::string& desktop_entry_id) {
  if (schemes.empty()) return;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;

  GObjectPtr<GAppInfo> app;
  if (!desktop_entry_id.empty()) {
    app = GObjectPtr<GAppInfo>(G_APP_INFO(g_desktop_app_info_new(desktop_entry_id.c_str())));
    if (app && !std::all_of(schemes.begin(), schemes.end(),
                            [&](const std::string& s) { return declares(app.get(), mime_type_of(s)); })) {
      app.reset();
    }
  }
  if (!app) {
    const std::string base = identity.package_name.empty() ? identity.identifier : identity.package_name;
    if (base.empty() || base.find('/') != std::string::npos) return;
    const std::string id = base + "-handler.desktop";
    const auto folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    std::string entry = "[Desktop Entry]\nType=Application\n";
    entry += "Name=" + one_line(identity.product_name.empty() ? base : identity.product_name) + "\n";
    if (!identity.description.empty()) entry += "Comment=" + one_line(identity.description) + "\n";
    entry += "Exec=" + desktop_exec_line(exe.string()) + "\n";
    entry += "Terminal=false\nNoDisplay=true\nMimeType=";
    for (const auto& scheme : schemes) entry += mime_type_of(scheme) + ";";
    entry += "\n";
    const auto file = folder / id;
    if (read_file(file) != entry) {
      // Atomic: a desktop environment reading the folder never sees half a file.
      if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), nullptr)) return;
    }
    // From the file itself, not by id: GIO keeps what it found in the
    // applications folders and learns of a new file only when its file
    // monitor reports it, some time later. By id, an entry written just now
    // is often not found yet, and the first start never became the handler.
    // An entry read from a file of that folder takes its name as id, which
    // is what the defaults written below refer to.
    app = GObjectPtr<GAppInfo>(G_APP_INFO(g_desktop_app_info_new_from_filename(file.c_str())));
    if (!app || g_app_info_get_id(app.get()) == nullptr || id != g_app_info_get_id(app.get())) return;
  }
  for (const auto& scheme : schemes) {
    const std::string type = mime_type_of(scheme);
    auto current = adopt(g_app_info_get_default_for_type(type.c_str(), FALSE));
    if (current && g_app_info_equal(current.get(), app.get())) continue;
    GError* raw_error = nullptr;
    g_app_info_set_as_default_for_type(app.get(), type.c_str(), &raw_error);
    GErrorPtr error(raw_error);
  }
}

}  // namespace mirva::platform::gtk
