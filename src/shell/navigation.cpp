#include "shell/navigation.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/capability.h"
#include "shell/fatal.h"
#include "shell/journal.h"

namespace mirva::shell {

namespace {

void journal(const platform::AppHandle& app, std::string_view kind, const std::string& detail) {
  if (auto* j = app.state<Journal>()) j->append(kind, detail);
}

bool is_web(const url::Url& target) { return target.scheme() == "http" || target.scheme() == "https"; }

bool is_internal(const url::Url& target, const url::Url& origin) {
  if (looks_like_program(target.pathname())) return false;
  const std::string& scheme = target.scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  // Scheme, host (same form and value) and effective port.
  return platform::same_origin_parts(target, origin);
}

// Journals and hands a target that leaves the window to the system; false in
// every case, since the window does not load it.
bool send_out(const platform::AppHandle& app, const std::string& href, bool user_gesture) {
  auto* opener = app.state<platform::UrlOpener>();
  const auto outcome = opener != nullptr ? opener->open_url(href, user_gesture) : platform::HandOver::refused;
  journal(app, "navigation", (outcome == platform::HandOver::opened ? "externe " : "bloquée ") + href);
  return false;
}

}  // namespace

namespace {

// ---- what a file name shows of its ending ----

// One code point of UTF-8 at `at`: its value and length; a byte that starts no
// valid sequence is U+FFFD of length 1.
struct CodePoint {
  char32_t value = 0xFFFD;
  std::size_t length = 1;
  bool valid = false;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length, true};
}

// The code point that ends at `end` (> 0), and where it starts.
std::pair<char32_t, std::size_t> decode_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const CodePoint c = decode_at(text, end - length);
    if (c.valid && c.length == length) return {c.value, end - length};
  }
  return {0xFFFD, end - 1};
}

// Characters that show as nothing: the default-ignorable ones (joiners,
// direction marks, variation selectors, tags, ...) and the blank letters
// (Hangul fillers, the blank Braille pattern). "setup.exe" followed by one of
// them still shows as "setup.exe".
bool shows_as_nothing(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
      {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// Letters that pass for a Latin letter (or a dot) in the usual fonts, after
// Unicode's confusables: Latin ones outside ASCII (ı, ɡ, ...), then Greek,
// Cyrillic and Armenian ones, in code point order. Enough for every ending a
// program hides behind, and for the words such a disguise is made of.
struct LookAlikes {
  char latin;
  std::u32string_view letters;
};
constexpr LookAlikes kLookAlikes[] = {
    {'.', U"\u2024\uFE52"},
    {'a', U"\u0251\u0391\u03B1\u0410\u0430"},
    {'b', U"\u0392\u0412"},
    {'c', U"\u03F2\u03F9\u0421\u0441"},
    {'d', U"\u0501"},
    {'e', U"\u0395\u0415\u0435"},
    {'f', U"\u03DC"},
    {'g', U"\u0261\u050C\u0581"},
    {'h', U"\u0397\u041D\u04BA\u04BB\u0570"},
    {'i', U"\u0131\u0269\u026A\u0399\u03B9\u0406\u0456\u04C0"},
    {'j', U"\u03F3\u0408\u0458\u0575"},
    {'k', U"\u039A\u03BA\u041A"},
    {'l', U"\u04CF"},
    {'m', U"\u039C\u041C"},
    {'n', U"\u039D\u0578"},
    {'o', U"\u039F\u03BF\u041E\u043E\u0555\u0585"},
    {'p', U"\u03A1\u03C1\u0420\u0440"},
    {'q', U"\u051B\u0566"},
    {'s', U"\u0405\u0455"},
    {'t', U"\u03A4\u0422"},
    {'u', U"\u03C5\u054D\u057D"},
    {'v', U"\u03BD\u0474\u0475"},
    {'w', U"\u051C\u051D"},
    {'x', U"\u03A7\u03C7\u0425\u0445"},
    {'y', U"\u03A5\u03B3\u0423\u0443\u04AE\u04AF"},
    {'z', U"\u0396"},
};

// The Latin letter (lower case) or dot `c` passes for, if any (fullwidth
// forms too); 0 when none.
char look_alike(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
  for (const auto& row : kLookAlikes) {
    if (row.letters.find(c) != std::u32string_view::npos) return row.latin;
  }
  return '\0';
}

enum class Script { none, latin, greek, cyrillic, armenian };

Script script_of(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return Script::latin;
  if ((c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x250 && c <= 0x2AF) ||
      (c >= 0x1D00 && c <= 0x1D7F) || (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) ||
      (c >= 0xA720 && c <= 0xA7FF) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A))
    return Script::latin;
  if ((c >= 0x370 && c <= 0x3FF && c != 0x374 && c != 0x375 && c != 0x37E && c != 0x387) ||
      (c >= 0x1F00 && c <= 0x1FFF))
    return Script::greek;
  if ((c >= 0x400 && c <= 0x52F) || (c >= 0x1C80 && c <= 0x1C8F) || (c >= 0x2DE0 && c <= 0x2DFF) ||
      (c >= 0xA640 && c <= 0xA69F))
    return Script::cyrillic;
  if ((c >= 0x531 && c <= 0x556) || (c >= 0x561 && c <= 0x587)) return Script::armenian;
  return Script::none;
}

// What ends a word: digits, punctuation and spaces (ASCII, Latin-1, general
// punctuation, CJK and fullwidth), the punctuation of the scripts above, and
// the dots that pass for one. Marks and letters of other scripts do not.
bool ends_word(char32_t c) {
  if (c < 0x80) return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  if (shows_as_nothing(c)) return false;
  return (c >= 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || c == 0x37E || c == 0x387 || (c >= 0x55A && c <= 0x55F) ||
         c == 0x589 || c == 0x58A || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || c == 0xFE52 ||
         (c >= 0xFF00 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

}  // namespace

bool looks_like_program(std::string_view path) {
  // The server decodes the path before it picks the file: "/x.ex%65" is
  // "/x.exe" to it, so the suffix is read as the server will read it. Then as
  // a person reads it: what shows as nothing is passed over, and a letter of
  // another script that looks like a Latin one counts as that letter
  // ("setup.ехе" in Cyrillic is "setup.exe" on the screen).
  const std::string decoded = url::percent_decode(path);
  std::string tail;
  for (std::size_t end = decoded.size(); end > 0 && tail.size() < 4;) {
    const auto [c, start] = decode_before(decoded, end);
    end = start;
    if (shows_as_nothing(c)) continue;
    const char latin = look_alike(c);
    tail.insert(tail.begin(), latin != '\0' ? latin : '?');
  }
  return tail == ".exe" || tail == ".msi" || tail == ".dmg";
}

bool mixes_look_alike_scripts(std::string_view name) {
  bool latin = false;
  bool foreign_look_alike = false;
  for (std::size_t at = 0; at <= name.size();) {
    const CodePoint c = at < name.size() ? decode_at(name, at) : CodePoint{U' ', 1, true};
    at += c.length;
    if (ends_word(c.value)) {
      if (latin && foreign_look_alike) return true;
      latin = foreign_look_alike = false;
      continue;
    }
    const Script script = script_of(c.value);
    if (script == Script::latin) {
      latin = true;
    } else if (script != Script::none && look_alike(c.value) != '\0') {
      foreign_look_alike = true;
    }
  }
  return false;
}

const url::Url* site_origin(const platform::AppHandle& app) {
  const auto* origin = app.state<SiteOrigin>();
  return origin != nullptr ? &origin->url : nullptr;
}

url::Url service_origin(const std::vector<platform::WindowConfig>& windows) {
  auto main = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.label == kMainLabel; });
  if (main == windows.end()) fatal("fenêtre main");
  if (main->url.kind != platform::WindowUrl::Kind::external) fatal("la fenêtre main charge une URL distante");
  auto parsed = url::Url::parse(main->url.value);
  if (!parsed) fatal("la fenêtre main charge une URL distante");
  parsed->set_pathname("");
  parsed->set_search("");
  parsed->set_hash("");
  return *parsed;
}

bool allow_navigation(const platform::AppHandle& app, const platform::NavigationRequest& request) {
  const url::Url* origin = site_origin(app);
  const std::string href = request.url.href();
  if (origin != nullptr && is_internal(request.url, *origin)) {
    journal(app, "navigation", "interne " + href);
    return true;
  }
  return send_out(app, href, request.user_gesture);
}

platform::NewWindowResponse handle_new_window(const platform::AppHandle& app,
                                              const platform::NewWindowRequest& request) {
  const url::Url* origin = site_origin(app);
  const std::string href = request.url.href();
  if (origin != nullptr && is_web(request.url) && is_internal(request.url, *origin)) {
    journal(app, "navigation", "interne " + href);
    if (auto main = app.get_window(kMainLabel)) main->navigate(request.url);
  } else if (is_web(request.url) || platform::may_hand_to_system(request.url)) {
    send_out(app, href, request.user_gesture);
  } else {
    // A page the engine would make from nothing (data:, blob:, about:,
    // javascript:): shown in the main window it could pass for the site.
    journal(app, "navigation", "bloquée " + href);
  }
  return platform::NewWindowResponse::deny;
}

void handle_deep_link(const platform::AppHandle& app, const url::Url& link) {
  journal(app, "lien", link.href());
  const url::Url* origin = site_origin(app);
  if (origin == nullptr) return;
  if (link.scheme() != "mirva-desktop") return;
  if (link.host_kind() == url::HostKind::none || link.host_value() != "auth") return;
  if (link.pathname() != "/callback") return;
  const std::string query = link.query().value_or("");
  const auto pairs = url::parse_form_urlencoded(query);
  const bool has_code =
      std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "code" && !p.second.empty(); });
  if (!has_code) return;
  url::Url callback = *origin;
  callback.set_pathname("/auth/callback");
  callback.set_search("");
  callback.set_hash("");
  auto target = url::Url::parse(callback.href() + "?" + query);
  if (!target) return;
  auto main = app.get_window(kMainLabel);
  if (!main) return;
  main->navigate(*target);
  main->show();
  main->focus();
}

void handle_deep_links(const platform::AppHandle& app, const std::vector<url::Url>& links) {
  for (const auto& link : links) handle_deep_link(app, link);
}

}  // namespace mirva::shell
