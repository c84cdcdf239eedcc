// The URL Standard's basic URL parser and serializer.
//
// The parser walks UTF-8 bytes rather than code points: every decision it
// makes is on an ASCII character, and percent-encoding a non-ASCII code point
// is the same as encoding each of its bytes, so bytes give identical results
// once the input is known to be well-formed UTF-8. Where the state machine
// would append one character at a time to a buffer, we look ahead to the end
// of the component and handle it in one go; the outcome is the same and it
// keeps the common parse down to a handful of appends.

#include "url/url.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/url_internal.h"

namespace mirva::url {
namespace detail {
namespace {

enum SchemeType : std::uint8_t { kNotSpecial = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "ws" ? kWs : kNotSpecial;
    case 3:
      return s == "wss" ? kWss : s == "ftp" ? kFtp : kNotSpecial;
    case 4:
      return s == "http" ? kHttp : s == "file" ? kFile : kNotSpecial;
    case 5:
      return s == "https" ? kHttps : kNotSpecial;
    default:
      return kNotSpecial;
  }
}

std::optional<std::uint16_t> default_port_for(std::uint8_t type) {
  switch (type) {
    case kHttp:
    case kWs:
      return 80;
    case kHttps:
    case kWss:
      return 443;
    case kFtp:
      return 21;
    default:
      return std::nullopt;
  }
}

constexpr int kEof = -1;

// Characters that end a component somewhere, for table-driven scans.
enum CharClass : std::uint8_t {
  kSlash = 1u << 0,
  kBackslash = 1u << 1,
  kQuestion = 1u << 2,
  kHash = 1u << 3,
  kColon = 1u << 4,
  kBracket = 1u << 5,
};

constexpr std::array<std::uint8_t, 256> make_class_table() {
  std::array<std::uint8_t, 256> t{};
  t['/'] = kSlash;
  t['\\'] = kBackslash;
  t['?'] = kQuestion;
  t['#'] = kHash;
  t[':'] = kColon;
  t['['] = kBracket;
  t[']'] = kBracket;
  return t;
}

constexpr std::array<std::uint8_t, 256> kCharClass = make_class_table();

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_percent_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot(std::string_view s) { return s == "." || is_percent_2e(s); }

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_percent_2e(s.substr(1))) || (s[3] == '.' && is_percent_2e(s.substr(0, 3)));
    case 6:
      return is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
    default:
      return false;
  }
}

// First segment of a serialized (non-opaque) path, if any.
std::optional<std::string_view> first_segment(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const std::size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

// Removes the tabs and newlines the parser ignores and repairs ill-formed
// UTF-8. Most inputs need neither, and then no copy is made.
std::string_view clean_input(std::string_view input, std::string& storage) {
  // Eight bytes at a time: this runs over every input, and both tabs or
  // newlines and non-ASCII bytes are rare in practice.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  auto has_byte = [](std::uint64_t word, unsigned char b) {
    const std::uint64_t x = word ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  bool needs_strip = false;
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    high |= word;
    needs_strip = needs_strip || has_byte(word, '\t') || has_byte(word, '\n') || has_byte(word, '\r');
  }
  for (; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    high |= b;
    needs_strip = needs_strip || b == '\t' || b == '\n' || b == '\r';
  }
  const bool has_non_ascii = (high & kHighs) != 0;
  const bool needs_repair = has_non_ascii && !is_valid_utf8(input);
  if (!needs_strip && !needs_repair) return input;
  // Repair first: a tab in the middle of a broken sequence must not glue its
  // halves into a valid character.
  std::string repaired;
  if (needs_repair) {
    append_utf8_replacing(input, repaired);
    input = repaired;
  }
  storage.clear();
  storage.reserve(input.size());
  for (char ch : input) {
    if (ch != '\t' && ch != '\n' && ch != '\r') storage.push_back(ch);
  }
  return storage;
}

enum class State : std::uint8_t {
  scheme_start,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

struct Parser {
  Url& url;
  const Url* base;
  std::string_view in;
  // Set when a setter runs the parser from the middle, as the URL Standard's
  // "state override": '?' and '#' then belong to the component being set.
  bool state_override;

  bool special() const { return url.scheme_type_ != kNotSpecial; }

  void set_scheme(std::string_view scheme, std::uint8_t type) {
    url.scheme_.assign(scheme);
    url.scheme_type_ = type;
  }

  void copy_host_from_base() {
    url.host_ = base->host_;
    url.host_kind_ = base->host_kind_;
  }

  void copy_authority_from_base() {
    url.username_ = base->username_;
    url.password_ = base->password_;
    copy_host_from_base();
    url.port_ = base->port_;
  }

  void shorten_path() {
    std::string& path = url.path_;
    // "C:" is a root, not a directory to leave. A lone drive-letter segment
    // means the whole path is "/C:", which is cheaper to test than counting
    // segments on every "..".
    if (url.scheme_type_ == kFile && path.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.resize(last);
  }

  bool is_delimiter(int c) const { return c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

  // What ends an authority, host or port.
  std::uint8_t authority_end() const { return kSlash | kQuestion | kHash | (special() ? kBackslash : 0); }

  // Index of the first byte at or after `from` whose class is in `mask`, or
  // the input size.
  std::ptrdiff_t scan(std::ptrdiff_t from, std::uint8_t mask) const {
    const char* const data = in.data();
    auto i = static_cast<std::size_t>(from);
    while (i < in.size() && (kCharClass[static_cast<unsigned char>(data[i])] & mask) == 0) ++i;
    return static_cast<std::ptrdiff_t>(i);
  }

  bool run(State state);
};

bool Parser::run(State state) {
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [this, n](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest = [this, n](std::ptrdiff_t i) {
    return i < n ? in.substr(static_cast<std::size_t>(i)) : std::string_view();
  };
  auto slice = [this](std::ptrdiff_t from, std::ptrdiff_t to) {
    return in.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start: {
        if (is_alpha(c)) {
          std::ptrdiff_t end = p + 1;
          while (is_scheme_char(at(end))) ++end;
          if (at(end) != ':') {
            // Not a scheme after all: read the whole input as relative.
            state = State::no_scheme;
            p = -1;
            break;
          }
          std::string& scheme = url.scheme_;
          scheme.assign(slice(p, end));
          for (char& ch : scheme) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
          }
          url.scheme_type_ = classify_scheme(scheme);
          p = end;  // at the ':'
          if (url.scheme_type_ == kFile) {
            state = State::file;
          } else if (special() && base != nullptr && base->scheme_ == scheme) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::opaque_path;
          }
        } else {
          state = State::no_scheme;
          --p;
        }
        break;
      }

      case State::no_scheme:
        if (base == nullptr || (base->opaque_path_ && c != '#')) return false;
        if (base->opaque_path_) {
          set_scheme(base->scheme_, base->scheme_type_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::fragment;
        } else {
          state = base->scheme_type_ == kFile ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        set_scheme(base->scheme_, base->scheme_type_);
        if (c == '/' || (special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // Everything up to the last '@' before the host's end is userinfo;
        // earlier '@' are data, and the userinfo set escapes them as %40.
        const std::ptrdiff_t end = scan(p, authority_end());
        const std::string_view authority = slice(p, end);
        const std::size_t last_at = authority.rfind('@');
        if (last_at != std::string_view::npos) {
          const std::string_view userinfo = authority.substr(0, last_at);
          const std::size_t colon = userinfo.find(':');
          percent_encode(userinfo.substr(0, colon), kUserinfo, url.username_);
          if (colon != std::string_view::npos) percent_encode(userinfo.substr(colon + 1), kUserinfo, url.password_);
          if (last_at + 1 == authority.size()) return false;  // credentials but no host
          p += static_cast<std::ptrdiff_t>(last_at);
        } else {
          --p;
        }
        state = State::host;
        break;
      }

      case State::host: {
        // A ':' inside brackets belongs to an IPv6 address, not a port.
        const std::uint8_t stop = authority_end() | kColon | kBracket;
        bool inside_brackets = false;
        std::ptrdiff_t end = scan(p, stop);
        for (int ch = at(end); ch == '[' || ch == ']' || (ch == ':' && inside_brackets); ch = at(end)) {
          if (ch != ':') inside_brackets = ch == '[';
          end = scan(end + 1, stop);
        }
        const std::string_view buffer = slice(p, end);
        if (at(end) == ':') {
          if (buffer.empty()) return false;
          if (!parse_host(buffer, special(), url.host_, url.host_kind_)) return false;
          state = State::port;
          p = end;
        } else {
          if (special() && buffer.empty()) return false;
          if (!parse_host(buffer, special(), url.host_, url.host_kind_)) return false;
          state = State::path_start;
          p = end - 1;
        }
        break;
      }

      case State::port: {
        std::ptrdiff_t end = p;
        std::uint32_t value = 0;
        while (is_digit(at(end))) {
          // Leading zeros are allowed, so the digit count says nothing; clamp.
          value = value * 10 + static_cast<std::uint32_t>(at(end) - '0');
          if (value > 0xFFFF) value = 0x10000;
          ++end;
        }
        if (at(end) != kEof && !is_delimiter(at(end))) return false;
        if (end > p) {
          if (value > 0xFFFF) return false;
          const auto port = static_cast<std::uint16_t>(value);
          if (default_port_for(url.scheme_type_) == port) {
            url.port_.reset();
          } else {
            url.port_ = port;
          }
        }
        state = State::path_start;
        p = end - 1;
        break;
      }

      case State::file:
        if (url.scheme_type_ != kFile) set_scheme("file", kFile);
        url.host_.clear();
        url.host_kind_ = HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_type_ == kFile) {
          copy_host_from_base();
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path();
            } else {
              url.path_.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme_type_ == kFile) {
            copy_host_from_base();
            const auto drive = first_segment(base->path_);
            if (!starts_with_windows_drive_letter(rest(p)) && drive && is_normalized_windows_drive_letter(*drive)) {
              url.path_ += '/';
              url.path_ += *drive;
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host: {
        const std::ptrdiff_t end = scan(p, kSlash | kBackslash | kQuestion | kHash);
        const std::string_view buffer = slice(p, end);
        if (!state_override && is_windows_drive_letter(buffer)) {
          // "file://C|/..." names a drive, not a host: reread it as the first
          // path segment.
          state = State::path;
          --p;
          break;
        }
        if (buffer.empty()) {
          url.host_.clear();
          url.host_kind_ = HostKind::empty;
        } else {
          if (!parse_host(buffer, true, url.host_, url.host_kind_)) return false;
          if (url.host_ == "localhost") {
            url.host_.clear();
            url.host_kind_ = HostKind::empty;
          }
        }
        state = State::path_start;
        p = end - 1;
        break;
      }

      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!state_override && c == '?') {
          url.query_.emplace();
          state = State::query;
        } else if (!state_override && c == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        } else if (state_override && url.host_kind_ == HostKind::none) {
          url.path_ += '/';
        }
        break;

      case State::path: {
        const bool is_special = special();
        const std::ptrdiff_t end =
            scan(p, kSlash | (is_special ? kBackslash : 0) | (state_override ? 0 : kQuestion | kHash));
        const std::string_view segment = slice(p, end);
        const int delim = at(end);
        const bool slash = delim == '/' || (is_special && delim == '\\');
        if (is_double_dot(segment)) {
          shorten_path();
          if (!slash) url.path_ += '/';
        } else if (is_single_dot(segment)) {
          if (!slash) url.path_ += '/';
        } else {
          const bool first = url.path_.empty();
          url.path_ += '/';
          if (url.scheme_type_ == kFile && first && is_windows_drive_letter(segment)) {
            url.path_ += segment[0];
            url.path_ += ':';
          } else {
            percent_encode(segment, kPath, url.path_);
          }
        }
        p = end;
        if (delim == '?') {
          url.query_.emplace();
          state = State::query;
        } else if (delim == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        }
        break;
      }

      case State::opaque_path: {
        const std::ptrdiff_t end = scan(p, kQuestion | kHash);
        const bool space_before_delimiter = end > p && at(end) != kEof && at(end - 1) == ' ';
        percent_encode(slice(p, space_before_delimiter ? end - 1 : end), kC0Control, url.path_);
        // A space right before '?' or '#' would become trailing, and get
        // lost, if the query or fragment were later removed; keep it visible.
        if (space_before_delimiter) url.path_ += "%20";
        p = end;
        if (at(end) == '?') {
          url.query_.emplace();
          state = State::query;
        } else if (at(end) == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        }
        break;
      }

      case State::query: {
        const std::ptrdiff_t end = state_override ? n : scan(p, kHash);
        if (!url.query_) url.query_.emplace();
        percent_encode(slice(p, end), special() ? kSpecialQuery : kQuery, *url.query_);
        p = end;
        if (at(end) == '#') {
          url.fragment_.emplace();
          state = State::fragment;
        }
        break;
      }

      case State::fragment:
        if (!url.fragment_) url.fragment_.emplace();
        percent_encode(rest(p), kFragment, *url.fragment_);
        p = n;
        break;
    }
    if (p >= n) break;
  }
  return true;
}

}  // namespace detail

using detail::Parser;
using detail::State;

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces are not part of the URL.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string storage;
  const std::string_view cleaned = detail::clean_input(input.substr(begin, end - begin), storage);

  std::optional<Url> result{Url()};
  Parser parser{*result, base, cleaned, false};
  if (!parser.run(State::scheme_start)) result.reset();
  return result;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const std::optional<Url> parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  return parse(input, &*parsed_base);
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out += ':';
  if (host_kind_ != HostKind::none) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[1] == '/') {
    // Without a host, a path starting with an empty segment would reparse
    // as an authority; "/." keeps it a path.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  switch (scheme_type_) {
    case detail::kHttp:
    case detail::kHttps:
    case detail::kWs:
    case detail::kWss:
    case detail::kFtp: {
      std::string out = scheme_;
      out += "://";
      out += host_;
      if (port_) {
        out += ':';
        out += std::to_string(*port_);
      }
      return out;
    }
    default:
      break;
  }
  if (scheme_ == "blob") {
    // A blob URL belongs to the origin of the http(s) URL it was made for.
    const std::optional<Url> inner = parse(path_);
    if (inner && (inner->scheme_type_ == detail::kHttp || inner->scheme_type_ == detail::kHttps)) {
      return inner->origin();
    }
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::host() const {
  if (!port_) return host_;
  return host_ + ':' + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_) return port_;
  return detail::default_port_for(scheme_type_);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  std::string storage;
  const std::string_view cleaned = detail::clean_input(value, storage);
  path_.clear();
  Parser parser{*this, nullptr, cleaned, true};
  parser.run(State::path_start);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  std::string storage;
  const std::string_view cleaned = detail::clean_input(value, storage);
  query_.emplace();
  Parser parser{*this, nullptr, cleaned, true};
  parser.run(State::query);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  std::string storage;
  const std::string_view cleaned = detail::clean_input(value, storage);
  fragment_.emplace();
  Parser parser{*this, nullptr, cleaned, true};
  parser.run(State::fragment);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  return detail::default_port_for(detail::classify_scheme(scheme));
}

}  // namespace mirva::url
