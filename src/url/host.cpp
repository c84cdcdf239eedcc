// Host parsing: domains (through UTS #46 for non-ASCII input), IPv4,
// IPv6 and the opaque hosts of non-special schemes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "url/url_internal.h"

namespace mirva::url::detail {
namespace {

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes a host may not contain (bit 0), and bytes a domain may not contain
// after IDNA (bit 1).
constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> t{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[static_cast<unsigned char>(c)] = 3;
  for (int c = 0; c <= 0x1F; ++c) t[c] |= 2;
  t['%'] |= 2;
  t[0x7F] |= 2;
  return t;
}

constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden_table();

bool is_forbidden_host_byte(unsigned char c) { return (kForbidden[c] & 1) != 0; }
bool is_forbidden_domain_byte(unsigned char c) { return (kForbidden[c] & 2) != 0; }

// Result of reading one dotted part as a number: decimal, 0x-hex or
// 0-octal. Values are clamped just above 2^32 since anything larger fails
// the same way, and inputs can be arbitrarily long.
struct Ipv4Number {
  bool ok = false;
  std::uint64_t value = 0;
};

constexpr std::uint64_t kIpv4Clamp = (std::uint64_t{1} << 32) + 1;

Ipv4Number parse_ipv4_number(std::string_view s) {
  Ipv4Number r;
  if (s.empty()) return r;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return r;
    }
    if (digit >= radix) return r;
    v = v * radix + digit;
    if (v > kIpv4Clamp) v = kIpv4Clamp;
  }
  r.ok = true;
  r.value = v;
  return r;
}

// Whether the host must be read as IPv4: its last label (ignoring one
// trailing dot) is all digits or otherwise parses as a number.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits) return true;
  return parse_ipv4_number(last).ok;
}

void append_decimal(std::uint32_t v, std::string& out) {
  char buf[10];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (len > 0) out.push_back(buf[--len]);
}

bool parse_ipv4(std::string_view s, std::string& out) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return false;
    const Ipv4Number n = parse_ipv4_number(part);
    if (!n.ok) return false;
    numbers[count++] = n.value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  const auto a = static_cast<std::uint32_t>(address);
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal((a >> shift) & 0xFF, out);
    if (shift != 0) out.push_back('.');
  }
  return true;
}

int hex_digit(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_ipv6(std::string_view s, std::string& out) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(s[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<unsigned char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int digit = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = digit;
          } else if (ipv4_piece == 0) {
            return false;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + digit;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }

  // Compress the first longest run of two or more zero pieces.
  int best_start = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  out.clear();
  out.push_back('[');
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHexLower[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return true;
}

bool parse_opaque_host(std::string_view s, std::string& out) {
  for (char c : s) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return false;
  }
  out.clear();
  percent_encode(s, kC0Control, out);
  return true;
}

// An ASCII domain goes through IDNA unchanged apart from case, so ICU (and
// its Punycode validation of "xn--" labels, which the URL Standard skips for
// ASCII input) is not needed.
bool ascii_domain_to_ascii(std::string_view domain, std::string& out) {
  out.resize(domain.size());
  bool forbidden = false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    forbidden = forbidden || is_forbidden_domain_byte(c);
    out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return !forbidden && !out.empty();
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_domain_to_ascii(domain, out);
  out.clear();
  if (!uts46_to_ascii(domain, out)) {
    return false;
  }
  if (out.empty()) return false;
  for (char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool parse_host(std::string_view input, bool special, std::string& out, HostKind& kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    if (!parse_ipv6(input.substr(1, input.size() - 2), out)) return false;
    kind = HostKind::ipv6;
    return true;
  }
  if (!special) {
    if (!parse_opaque_host(input, out)) return false;
    kind = out.empty() ? HostKind::empty : HostKind::opaque;
    return true;
  }

  bool simple = true;  // ASCII without escapes: the domain is the input itself
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    simple = simple && b < 0x80 && b != '%';
  }
  if (simple) {
    if (!ascii_domain_to_ascii(input, out)) return false;
  } else {
    std::string decoded;
    percent_decode(input, decoded);
    std::string domain;
    if (is_valid_utf8(decoded)) {
      domain = std::move(decoded);
    } else {
      append_utf8_replacing(decoded, domain);
    }
    if (!domain_to_ascii(domain, out)) return false;
  }
  if (ends_in_number(out)) {
    std::string address;
    if (!parse_ipv4(out, address)) return false;
    out = std::move(address);
    kind = HostKind::ipv4;
    return true;
  }
  kind = HostKind::domain;
  return true;
}

}  // namespace mirva::url::detail
