// Pieces shared by the URL parser's translation units. Not part of the
// public interface: include "url/url.h" instead.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.h"

namespace mirva::url::detail {

// Percent-encode sets of the URL Standard, one bit each, so a single table
// lookup answers "does this byte need escaping in that component".
enum EncodeSet : std::uint8_t {
  kC0Control = 1u << 0,
  kFragment = 1u << 1,
  kQuery = 1u << 2,
  kSpecialQuery = 1u << 3,
  kPath = 1u << 4,
  kUserinfo = 1u << 5,
  kComponent = 1u << 6,
  kFormUrlencoded = 1u << 7,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::uint8_t bits, std::string_view chars) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= bits;
  };
  // Each set includes every set below it in this list, so a byte added to a
  // smaller set is flagged for all larger ones too.
  const std::uint8_t from_c0 = 0xFF;
  const std::uint8_t from_fragment = 0xFF & ~kC0Control;
  const std::uint8_t from_query = kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded;
  const std::uint8_t from_path = kPath | kUserinfo | kComponent | kFormUrlencoded;
  const std::uint8_t from_userinfo = kUserinfo | kComponent | kFormUrlencoded;
  for (int b = 0; b < 0x20; ++b) t[b] |= from_c0;
  for (int b = 0x7F; b < 0x100; ++b) t[b] |= from_c0;
  // The fragment set has '`' but the query set does not, and the query set
  // has '#' but the fragment set does not; the path set has both.
  add(from_fragment, " \"<>");
  add(kFragment | from_path, "`");
  add(from_query, "#");
  add(kSpecialQuery | kFormUrlencoded, "'");
  add(from_path, "?^{}");
  add(from_userinfo, "/:;=@[\\]|");
  add(kComponent | kFormUrlencoded, "$%&+,");
  add(kFormUrlencoded, "!()~");
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_set(unsigned char b, EncodeSet set) { return (kEncodeTable[b] & set) != 0; }

// Appends `input` to `out`, escaping every byte that belongs to `set`.
void percent_encode(std::string_view input, EncodeSet set, std::string& out);

// Appends the percent-decoding of `input` to `out`; a '%' not followed by two
// hex digits stays as it is.
void percent_decode(std::string_view input, std::string& out);

// True when `input` is well-formed UTF-8.
bool is_valid_utf8(std::string_view input);

// Appends `input` decoded as UTF-8 and re-encoded: every ill-formed sequence
// becomes U+FFFD, with the same boundaries a browser's decoder uses.
void append_utf8_replacing(std::string_view input, std::string& out);

// Parses a host. `special` selects the domain rules (special schemes) over
// the opaque-host rules. On success fills the serialized host and its kind.
bool parse_host(std::string_view input, bool special, std::string& out, HostKind& kind);

// The URL Standard's "domain to ASCII" with beStrict false, followed by its
// forbidden domain code point check. `domain` must be valid UTF-8.
bool domain_to_ascii(std::string_view domain, std::string& out);

// UTS #46 ToASCII of a non-ASCII domain as the URL Standard runs it
// (nontransitional, CheckBidi and CheckJoiners on, CheckHyphens and
// VerifyDnsLength off). Each system has its own implementation file.
bool uts46_to_ascii(std::string_view domain, std::string& out);

// Which converter uts46_to_ascii uses: UTS #46 itself (ICU, on Linux and on
// Windows 10 1903 and later), or the older system converter that Windows
// otherwise has, which differs on some names (see idna_windows.cpp).
enum class IdnaBackend { uts46, fallback };
IdnaBackend idna_backend();

}  // namespace mirva::url::detail
