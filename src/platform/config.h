#pragma once
// The application's build-time configuration as the platform reads it: identity,
// window entries, deep-link schemes and the page capability's grants. All of it
// is constant data handed over once when the application is built.
//
// Threads: plain values, no shared state; any thread, as for any value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets.h"

namespace mirva::platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class Theme { system, light, dark };

// What a window loads first: a remote URL, a page of the embedded assets
// ("journal.html", served on the local scheme) or a URL of another scheme.
struct WindowUrl {
  enum class Kind { external, app, custom };
  Kind kind = Kind::app;
  std::string value = "index.html";
};

// One window entry. Defaults are the platform's own; an entry states only what
// differs.
struct WindowConfig {
  std::string label = "main";
  bool create_at_start = true;
  WindowUrl url;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  Theme theme = Theme::system;
  // What the window shows until its first page has loaded, so that it does
  // not flash white before a dark page paints. Pages that paint no
  // background of their own then show on white, as in a browser.
  std::optional<Rgba> background;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders (state, profile, cache)
  std::string package_name;
  std::string description;
};

// A grant lets the named commands be called from the listed windows, on local
// pages (the embedded assets) and/or on remote pages whose scheme, host and
// effective port equal one of `remote_origins` (any path).
struct Grant {
  std::vector<std::string> commands;
  std::vector<std::string> windows;
  bool local_pages = false;
  std::vector<std::string> remote_origins;  // e.g. "https://www.mirva.fr"
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::vector<std::string> deep_link_schemes;
  std::vector<Grant> grants;
  AssetTable assets;  // served on the local scheme
};

// Commands that the platform itself serves to pages.
inline constexpr const char* kOpenUrlCommand = "plugin:opener|open_url";

// The scheme and host under which the embedded assets are served.
inline constexpr const char* kLocalScheme = "app";
inline constexpr const char* kLocalHost = "localhost";

}  // namespace mirva::platform
