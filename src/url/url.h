// WHATWG URL Standard parsing and serialization for mirva-desktop.
//
// Everything here works on UTF-8 bytes. Input that is not valid UTF-8 is
// decoded the way a browser decodes it (each ill-formed sequence becomes
// U+FFFD), so callers may hand us any bytes they received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirva::url {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

namespace detail {
struct Parser;
}

class Url {
 public:
  // Failure is std::nullopt: never throws, never crashes, on any bytes.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // A base that does not parse makes the whole parse fail.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The strings the JS `URL` interface would return.
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_; }
  std::string port() const;
  std::string pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;

  const std::string& scheme() const { return scheme_; }
  HostKind host_kind() const { return host_kind_; }
  // Serialized host (IPv6 in brackets); empty when the kind is none or empty.
  const std::string& host_value() const { return host_; }
  std::optional<std::uint16_t> explicit_port() const { return port_; }
  // The explicit port, else the scheme's default port, else none.
  std::optional<std::uint16_t> effective_port() const;
  std::optional<std::string> query() const { return query_; }
  std::optional<std::string> fragment() const { return fragment_; }
  bool has_opaque_path() const { return opaque_path_; }

  // The URL Standard's setters for the `pathname`, `search` and `hash` attributes.
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // Every member is kept in canonical form, so member-wise equality is the
  // same as comparing href() without building two strings.
  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend struct detail::Parser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  // Serialized path: every segment preceded by '/', so "" is the empty
  // list and "/" is the list holding one empty segment. For an opaque path,
  // the path string itself.
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  std::uint8_t scheme_type_ = 0;  // cached classification of scheme_
  bool opaque_path_ = false;
};

std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded parsing: pieces split at '&' (empty ones
// skipped), name and value split at the first '=', '+' read as a space, then
// percent-decoded; ill-formed UTF-8 in the result becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The bytes that "%XX" sequences stand for; a '%' not followed by two hex
// digits stays as it is. No UTF-8 check: the result is raw bytes.
std::string percent_decode(std::string_view input);

}  // namespace mirva::url
