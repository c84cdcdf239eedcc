// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"
#include "url/url_internal.h"

namespace mirva::url {
namespace detail {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Walks `input` with the browser UTF-8 decoder and reports each well-formed
// sequence as a byte range and each error as an empty range flagged bad. Errors are cut
// at the same places as the WHATWG Encoding decoder, so two implementations
// agree on how many U+FFFD an ill-formed input turns into.
template <typename Sink>
void decode_utf8(std::string_view input, Sink&& sink) {
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(input[i]);
    if (lead < 0x80) {
      // Runs of ASCII are the common case; hand them over in one piece.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(input[j]) < 0x80) ++j;
      sink(true, input.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      sink(false, std::string_view());
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    bool ok = true;
    while (seen < needed) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(input[j]);
      if (b < lower || b > upper) {
        // The offending byte is not consumed: it starts whatever comes next.
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    sink(ok, ok ? input.substr(i, j - i) : std::string_view());
    i = j;
  }
}

}  // namespace

void percent_encode(std::string_view input, EncodeSet set, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!in_set(b, set)) continue;
    out.append(input.data() + run, i - run);
    const char esc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 0xF]};
    out.append(esc, 3);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

void percent_decode(std::string_view input, std::string& out) {
  const std::size_t n = input.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = input[i];
    if (c == '%' && n - i >= 3) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
}

bool is_valid_utf8(std::string_view input) {
  bool valid = true;
  decode_utf8(input, [&valid](bool ok, std::string_view) { valid = valid && ok; });
  return valid;
}

void append_utf8_replacing(std::string_view input, std::string& out) {
  decode_utf8(input, [&out](bool ok, std::string_view piece) { out.append(ok ? piece : kReplacement); });
}

}  // namespace detail

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string decoded;
  auto decode = [&decoded](std::string_view raw) {
    decoded.clear();
    std::string plus_as_space(raw);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    detail::percent_decode(plus_as_space, decoded);
    std::string text;
    text.reserve(decoded.size());
    detail::append_utf8_replacing(decoded, text);
    return text;
  };
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      std::string decoded_name = decode(name);
      out.emplace_back(std::move(decoded_name), decode(value));
    }
    start = end + 1;
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::percent_decode(input, out);
  return out;
}

}  // namespace mirva::url
