// Tests for mirva::url. The bulk comes from the web-platform-tests URL data,
// read in place from MIRVA_WPT_URL_DIR; the rest covers our own API.

#include "url/url.h"

#include <gtest/gtest.h>

#include "url/url_internal.h"
#ifndef _WIN32
#include <unicode/uidna.h>
#endif

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mirva::url {
// Lets gtest show a Url by its serialization in failure messages.
void PrintTo(const Url& url, std::ostream* os) { *os << url.href(); }
}  // namespace mirva::url

namespace {

using mirva::url::HostKind;
using mirva::url::Url;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Loading the conformance data

std::string data_path(const std::string& name) { return std::string(MIRVA_WPT_URL_DIR) + "/" + name; }

// Returns null on any problem; DataFiles.Load reports it, so a missing or
// broken file fails the run instead of silently producing zero cases.
json load_json(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  if (!in) return json();
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
}

// Printable form of a test input for failure messages.
std::string escaped(std::string_view s) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Everything non-ASCII in a serialized URL is escaped or Punycoded, and so
// are control characters.
bool is_printable_ascii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cases that need Unicode data newer than the ICU we build against.
//
// The IDNA mapping table moved on after Unicode 15.0, the data of Debian's
// ICU 72: the code points below now map to something else. Each entry names
// the exact test input, the code point, and what newer data maps it to ("" for
// ignored). IcuDataExceptions.EachIsReallyAboutIcuData shows that the ICU in
// use maps the code point differently, and that with just that code point
// replaced by its newer mapping we produce exactly the expected output. An
// entry only applies while ICU still disagrees, so it turns back into a
// normal assertion as soon as ICU's data catches up.

#ifndef _WIN32
struct IcuDataException {
  std::string_view input;       // exact toascii.json input
  std::string_view code_point;  // UTF-8 of the code point concerned
  std::string_view newer_mapping;
  std::string_view reason;
};

constexpr IcuDataException kIcuDataExceptions[] = {
    {"look\xE1\xA0\x8Eout.net", "\xE1\xA0\x8E", "",
     "U+180E MONGOLIAN VOWEL SEPARATOR is ignored in newer IDNA data; disallowed in Unicode 15.0"},
    {"look\xE2\x81\xABout.net", "\xE2\x81\xAB", "",
     "U+206B ACTIVATE SYMMETRIC SWAPPING is ignored in newer IDNA data; disallowed in Unicode 15.0"},
    {"\xD3\x80.com", "\xD3\x80", "\xD3\x8F",
     "U+04C0 CYRILLIC LETTER PALOCHKA maps to U+04CF in newer IDNA data; disallowed in Unicode 15.0"},
    {"\xF0\xAF\xA1\xA8.com", "\xF0\xAF\xA1\xA8", "\xE3\x9B\xBC",
     "U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868 maps to U+36FC in newer IDNA data; disallowed in Unicode 15.0"},
    {"\xE2\x86\x83.com", "\xE2\x86\x83", "\xE2\x86\x84",
     "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED maps to U+2184 in newer IDNA data; disallowed in Unicode 15.0"},
    {"\xE1\xBA\x9E.com", "\xE1\xBA\x9E", "\xC3\x9F",
     "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF in newer IDNA data; Unicode 15.0 maps it to \"ss\""},
    {"\xE1\xBA\x9E.foo.com", "\xE1\xBA\x9E", "\xC3\x9F",
     "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF in newer IDNA data; Unicode 15.0 maps it to \"ss\""},
};

// UTS #46 ToASCII with the data of the ICU we link; nullopt on any error.
std::optional<std::string> icu_to_ascii(std::string_view label) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  char buf[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t len =
      uidna_nameToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()), buf, sizeof buf, &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(len));
}

// Whether ICU treats the code point differently from its newer mapping, seen
// inside a label so that an ignored code point is comparable too.
bool icu_data_differs(const IcuDataException& e) {
  const std::string with_code_point = "a" + std::string(e.code_point) + "b";
  const std::string with_mapping = "a" + std::string(e.newer_mapping) + "b";
  return icu_to_ascii(with_code_point) != icu_to_ascii(with_mapping);
}

const IcuDataException* icu_data_exception(std::string_view input) {
  for (const auto& e : kIcuDataExceptions) {
    if (e.input == input && icu_data_differs(e)) return &e;
  }
  return nullptr;
}

#endif

#ifdef _WIN32
// Where Windows has no icu.dll (before Windows 10 1903; Wine), domain names
// go through IdnToAscii, which differs from UTS #46 as the URL Standard runs
// it. Each difference the conformance data shows is listed with its cause.
struct FallbackDifference {
  std::string_view input;
  std::string_view reason;
  // What the fallback does instead: refuse a name the URL Standard accepts,
  // or accept one it refuses. Never a different name for the same input.
  bool accepted = false;
};

constexpr FallbackDifference kFallbackDifferences[] = {
    {"https://fa\xC3\x9F.ExAmPlE/",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"a\xE2\x80\xA0--",
     "the system's converter keeps IDNA2003's hyphen rule, which the URL Standard turns off: refused"},
    {"-x.\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"x-.\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"x..\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"xn--zca.\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"ab--c.\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"\xD9\x8A"
     "a",
     "the system's converter checks no bidi rule: accepted where the URL Standard refuses", true},
    {"\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"x01234567890123456789012345678901234567890123456789012345678901\xE2\x80\xA0",
     "a label over 63 characters, which the system's converter refuses and the URL Standard allows: refused"},
    {"x01234567890123456789012345678901234567890123456789012345678901x.\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.\xC3\x9F",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"fa\xC3\x9F.de",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.com",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93.com",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C.com",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"look\xE1\xA0\x8Eout.net", "U+180E is unassigned in the system's IDNA tables: refused"},
    {"look\xE2\x81\xABout.net", "U+206B is unassigned in the system's IDNA tables: refused"},
    {"look\xD6\xBEout.net", "the system's converter checks no bidi rule: accepted where the URL Standard refuses",
     true},
    {"\xD3\x80.com", "U+04C0 is mapped differently by the system's IDNA tables: refused"},
    {"\xF0\xAF\xA1\xA8.com", "U+2F868 is mapped differently by the system's IDNA tables: refused"},
    {"\xE2\x86\x83.com", "U+2183 is mapped differently by the system's IDNA tables: refused"},
    {"\xE1\xBA\x9E.com",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
    {"\xE1\xBA\x9E.foo.com",
     "holds a deviation character (ß, ς, ẞ, ZWJ, ZWNJ), which the system's converter maps to other letters: refused "
     "rather than turned into another host"},
};

const FallbackDifference* fallback_difference(std::string_view input) {
  if (mirva::url::detail::idna_backend() != mirva::url::detail::IdnaBackend::fallback) return nullptr;
  for (const auto& d : kFallbackDifferences) {
    if (d.input == input) return &d;
  }
  return nullptr;
}
#endif

// ---------------------------------------------------------------------------
// urltestdata.json

struct UrlCase {
  std::size_t index;
  json data;
};

const json& url_test_data() {
  static const json data = load_json("urltestdata.json");
  return data;
}

std::vector<UrlCase> url_cases() {
  std::vector<UrlCase> out;
  const json& all = url_test_data();
  if (!all.is_array()) return out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) out.push_back({i, all[i]});
  }
  return out;
}

void PrintTo(const UrlCase& c, std::ostream* os) { *os << escaped(c.data.dump()); }

class UrlTestData : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, Parses) {
  const json& t = GetParam().data;
  const std::string input = t.at("input").get<std::string>();
  SCOPED_TRACE("input: " + escaped(input) +
               (t.at("base").is_null() ? std::string() : " base: " + escaped(t.at("base").get<std::string>())));
  std::optional<Url> url;
  if (t.at("base").is_null()) {
    url = Url::parse(input);
  } else {
    url = Url::parse(input, t.at("base").get<std::string>());
  }
#ifdef _WIN32
  if (const FallbackDifference* d = fallback_difference(input)) {
    EXPECT_FALSE(url.has_value()) << "listed as a difference of the system's converter, yet parses: " << d->reason;
    GTEST_SKIP() << d->reason;
  }
#endif
  if (t.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  const std::pair<const char*, std::string (Url::*)() const> fields[] = {
      {"href", &Url::href},         {"origin", &Url::origin},     {"protocol", &Url::protocol},
      {"username", &Url::username}, {"password", &Url::password}, {"host", &Url::host},
      {"hostname", &Url::hostname}, {"port", &Url::port},         {"pathname", &Url::pathname},
      {"search", &Url::search},     {"hash", &Url::hash},
  };
  for (const auto& [name, getter] : fields) {
    if (t.contains(name)) {
      EXPECT_EQ(((*url).*getter)(), t.at(name).get<std::string>()) << name;
    }
  }
  // The serialization must be a fixed point of the parser.
  const auto again = Url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
  EXPECT_EQ(*again, *url);
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(url_cases()),
                         [](const testing::TestParamInfo<UrlCase>& info) {
                           return "entry" + std::to_string(info.param.index);
                         });

// ---------------------------------------------------------------------------
// toascii.json: each input as the host of an https URL.

struct ToAsciiCase {
  std::size_t index;
  std::string input;
  std::optional<std::string> output;
};

std::vector<ToAsciiCase> toascii_cases() {
  std::vector<ToAsciiCase> out;
  const json all = load_json("toascii.json");
  if (!all.is_array()) return out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].is_object()) continue;
    ToAsciiCase c{i, all[i].at("input").get<std::string>(), std::nullopt};
    if (!all[i].at("output").is_null()) c.output = all[i].at("output").get<std::string>();
    out.push_back(std::move(c));
  }
  return out;
}

void PrintTo(const ToAsciiCase& c, std::ostream* os) { *os << escaped(c.input); }

class ToAscii : public testing::TestWithParam<ToAsciiCase> {};

TEST_P(ToAscii, HostOfHttpsUrl) {
  const ToAsciiCase& c = GetParam();
  SCOPED_TRACE("input: " + escaped(c.input));
  const auto url = Url::parse("https://" + c.input + "/x");
  const std::optional<std::string> got = url ? std::optional<std::string>(url->hostname()) : std::nullopt;
#ifndef _WIN32
  if (const IcuDataException* e = icu_data_exception(c.input)) {
    EXPECT_NE(got, c.output) << "listed as needing newer ICU data, yet passes: " << e->reason;
    GTEST_SKIP() << e->reason;
  }
#else
  if (const FallbackDifference* d = fallback_difference(c.input)) {
    EXPECT_NE(got, c.output) << "listed as a difference of the system's converter, yet passes: " << d->reason;
    EXPECT_EQ(got.has_value(), d->accepted) << d->reason;
    GTEST_SKIP() << d->reason;
  }
#endif
  EXPECT_EQ(got, c.output);
  if (url) {
    EXPECT_EQ(url->pathname(), "/x");
  }
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, testing::ValuesIn(toascii_cases()),
                         [](const testing::TestParamInfo<ToAsciiCase>& info) {
                           return "entry" + std::to_string(info.param.index);
                         });

// ---------------------------------------------------------------------------
// setters_tests.json, for the setters we have.

struct SetterCase {
  std::string attribute;
  std::size_t index;
  json data;
};

std::vector<SetterCase> setter_cases() {
  std::vector<SetterCase> out;
  const json all = load_json("setters_tests.json");
  if (!all.is_object()) return out;
  for (const char* attribute : {"pathname", "search", "hash"}) {
    if (!all.contains(attribute)) continue;
    const json& list = all.at(attribute);
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back({attribute, i, list[i]});
  }
  return out;
}

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.attribute << ' ' << escaped(c.data.dump()); }

class Setters : public testing::TestWithParam<SetterCase> {};

TEST_P(Setters, Apply) {
  const SetterCase& c = GetParam();
  const std::string href = c.data.at("href").get<std::string>();
  const std::string value = c.data.at("new_value").get<std::string>();
  SCOPED_TRACE(c.attribute + " of " + escaped(href) + " := " + escaped(value));
  auto url = Url::parse(href);
  ASSERT_TRUE(url.has_value());
  if (c.attribute == "pathname") {
    url->set_pathname(value);
  } else if (c.attribute == "search") {
    url->set_search(value);
  } else {
    url->set_hash(value);
  }
  const std::pair<const char*, std::string (Url::*)() const> fields[] = {
      {"href", &Url::href},         {"origin", &Url::origin},     {"protocol", &Url::protocol},
      {"username", &Url::username}, {"password", &Url::password}, {"host", &Url::host},
      {"hostname", &Url::hostname}, {"port", &Url::port},         {"pathname", &Url::pathname},
      {"search", &Url::search},     {"hash", &Url::hash},
  };
  const json& expected = c.data.at("expected");
  for (const auto& [name, getter] : fields) {
    if (expected.contains(name)) {
      EXPECT_EQ(((*url).*getter)(), expected.at(name).get<std::string>()) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wpt, Setters, testing::ValuesIn(setter_cases()),
                         [](const testing::TestParamInfo<SetterCase>& info) {
                           return info.param.attribute + std::to_string(info.param.index);
                         });

#ifndef _WIN32
TEST(IcuDataExceptions, EachIsReallyAboutIcuData) {
  const std::vector<ToAsciiCase> cases = toascii_cases();
  for (const auto& e : kIcuDataExceptions) {
    SCOPED_TRACE(escaped(e.input));
    const ToAsciiCase* c = nullptr;
    for (const auto& candidate : cases) {
      if (candidate.input == e.input) c = &candidate;
    }
    ASSERT_NE(c, nullptr) << "not an input of toascii.json";
    ASSERT_TRUE(c->output.has_value());
    if (!icu_data_differs(e)) {
      ADD_FAILURE() << "ICU " << U_ICU_VERSION << " now maps this code point like newer Unicode data: drop the entry";
      continue;
    }
    // With only that code point swapped for its newer mapping, the expected
    // output comes out: nothing else about the input is a problem.
    const std::size_t at = e.input.find(e.code_point);
    ASSERT_NE(at, std::string_view::npos);
    std::string replaced(e.input);
    replaced.replace(at, e.code_point.size(), e.newer_mapping);
    const auto url = Url::parse("https://" + replaced + "/x");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), *c->output);
  }
}
#endif

TEST(DataFiles, Load) {
  EXPECT_TRUE(url_test_data().is_array()) << data_path("urltestdata.json");
  EXPECT_FALSE(url_cases().empty());
  EXPECT_FALSE(toascii_cases().empty()) << data_path("toascii.json");
  EXPECT_FALSE(setter_cases().empty()) << data_path("setters_tests.json");
  // Every listed exception must name an input that the data really has.
#ifndef _WIN32
  for (const auto& e : kIcuDataExceptions) {
#else
  for (const auto& e : kFallbackDifferences) {
#endif
    bool found = false;
    for (const auto& c : toascii_cases()) found = found || c.input == e.input;
#ifdef _WIN32
    for (const auto& c : url_cases()) found = found || c.data.at("input").get<std::string>() == e.input;
#endif
    EXPECT_TRUE(found) << escaped(e.input);
  }
}

// ---------------------------------------------------------------------------
// application/x-www-form-urlencoded

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  std::string_view input;
  Pairs expected;
};

TEST(FormUrlencoded, Table) {
  const FormCase cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%2B=%2b+", {{"+", "+ "}}},  // an escaped '+' is not a space
      {"q=%41%62%c3%a9", {{"q", "Ab\xC3\xA9"}}},
      {"&&a=1&&&b=&", {{"a", "1"}, {"b", ""}}},  // empty pieces skipped
      {"flag", {{"flag", ""}}},                  // no '='
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},              // split at the first '='
      {"%FF=x", {{"\xEF\xBF\xBD", "x"}}},     // invalid byte
      {"k=%E2%82", {{"k", "\xEF\xBF\xBD"}}},  // truncated sequence: one U+FFFD
      {"k=%E2%82%AC%E2", {{"k", "\xE2\x82\xAC\xEF\xBF\xBD"}}},
      {"k=\xC3(", {{"k", "\xEF\xBF\xBD("}}},            // raw ill-formed input
      {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},  // malformed escapes kept literally
      {"a=%00", {{"a", std::string("\0", 1)}}},
      {"a;b=c", {{"a;b", "c"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirva::url::parse_form_urlencoded(c.input), c.expected) << escaped(c.input);
  }
}

// ---------------------------------------------------------------------------
// Ports

TEST(Ports, EffectiveAndExplicit) {
  struct Case {
    std::string_view url;
    std::optional<std::uint16_t> explicit_port;
    std::optional<std::uint16_t> effective;
  };
  const Case cases[] = {
      {"http://a/", std::nullopt, 80},
      {"http://a:80/", std::nullopt, 80},  // the default port is not kept
      {"http://a:0080/", std::nullopt, 80},
      {"http://a:8080/", 8080, 8080},
      {"https://a/", std::nullopt, 443},
      {"https://a:80/", 80, 80},
      {"ws://a/", std::nullopt, 80},
      {"wss://a:443/", std::nullopt, 443},
      {"ftp://a/", std::nullopt, 21},
      {"HTTPS://a:65535/", 65535, 65535},
      {"http://a:0/", 0, 0},
      {"file:///etc/hosts", std::nullopt, std::nullopt},
      {"sc://a/", std::nullopt, std::nullopt},
      {"sc://a:80/", 80, 80},
      {"mailto:x@y", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->explicit_port(), c.explicit_port);
    EXPECT_EQ(url->effective_port(), c.effective);
  }
  EXPECT_FALSE(Url::parse("http://a:65536/").has_value());
  EXPECT_EQ(mirva::url::default_port("https"), 443);
  EXPECT_EQ(mirva::url::default_port("wss"), 443);
  EXPECT_EQ(mirva::url::default_port("ws"), 80);
  EXPECT_EQ(mirva::url::default_port("ftp"), 21);
  EXPECT_EQ(mirva::url::default_port("file"), std::nullopt);
  EXPECT_EQ(mirva::url::default_port("gopher"), std::nullopt);
  EXPECT_EQ(mirva::url::default_port(""), std::nullopt);
}

// ---------------------------------------------------------------------------
// Host kinds

TEST(Hosts, KindAndValue) {
  struct Case {
    std::string_view url;
    HostKind kind;
    std::string_view value;
  };
  const Case cases[] = {
      {"https://WWW.Mirva.FR/", HostKind::domain, "www.mirva.fr"},
      {"https://b\xC3\xBC"
       "cher.de/",
       HostKind::domain, "xn--bcher-kva.de"},
      {"https://%62%C3%BCcher.de/", HostKind::domain, "xn--bcher-kva.de"},
      {"http://0x7f.1/", HostKind::ipv4, "127.0.0.1"},
      {"http://4294967295/", HostKind::ipv4, "255.255.255.255"},
      {"http://[0:0::1]/", HostKind::ipv6, "[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", HostKind::ipv6, "[1:0:0:2::3]"},
      {"http://[::ffff:192.168.0.1]/", HostKind::ipv6, "[::ffff:c0a8:1]"},
      {"sc://Some%20Host/", HostKind::opaque, "Some%20Host"},
      {"sc://1.2.3.4/", HostKind::opaque, "1.2.3.4"},  // no IPv4 for non-special schemes
      {"sc://[::1]/", HostKind::ipv6, "[::1]"},
      {"file:///tmp/x", HostKind::empty, ""},
      {"file://localhost/tmp/x", HostKind::empty, ""},
      {"sc:///x", HostKind::empty, ""},
      {"sc:/x", HostKind::none, ""},
      {"mailto:someone@example.com", HostKind::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.url));
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind(), c.kind);
    EXPECT_EQ(url->host_value(), c.value);
    EXPECT_EQ(url->hostname(), c.value);
  }
  // Hosts that must be rejected, each for a different reason.
  for (std::string_view bad : {"http://1.2.3.256/", "http://1.2.3.4.5/", "http://a.0x/", "http://[::1/",
                               "http://[1:2:3:4:5:6:7:8:9]/", "http://a b/", "http://a%25b/", "http://%zz/",
                               "sc://a<b/", "http://\xEF\xBF\xBD/", "http://\xFF/", "http://xn--a.\xC3\x9F/"}) {
    EXPECT_FALSE(Url::parse(bad).has_value()) << escaped(bad);
  }
}

// ---------------------------------------------------------------------------
// Setters reducing a URL to its origin, and the query/fragment accessors.

TEST(Setters, ReduceToOrigin) {
  const std::string_view inputs[] = {
      "https://www.mirva.fr/auth/callback?code=abc&state=xyz#top",
      "https://www.mirva.fr",
      "https://www.mirva.fr:8443/a/b/c?#",
      "http://[::1]/x?y",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value());
    url->set_pathname("");
    url->set_search("");
    url->set_hash("");
    EXPECT_EQ(url->href(), url->origin() + "/");
    EXPECT_EQ(url->pathname(), "/");
    EXPECT_EQ(url->query(), std::nullopt);
    EXPECT_EQ(url->fragment(), std::nullopt);
    EXPECT_EQ(*url, *Url::parse(url->origin()));
  }
}

TEST(Setters, EmptyIsNotAbsent) {
  auto url = Url::parse("https://a/p?q#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->query(), "q");
  EXPECT_EQ(url->fragment(), "f");
  url->set_search("?");
  url->set_hash("#");
  EXPECT_EQ(url->query(), "");
  EXPECT_EQ(url->fragment(), "");
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->href(), "https://a/p?#");
  url->set_search("a b#c");
  url->set_hash("d e");
  EXPECT_EQ(url->query(), "a%20b%23c");
  EXPECT_EQ(url->fragment(), "d%20e");
  url->set_pathname("/x/./y/../z?");
  EXPECT_EQ(url->href(), "https://a/x/z%3F?a%20b%23c#d%20e");
}

// ---------------------------------------------------------------------------
// Bases, equality, byte-level input handling

TEST(Parse, Bases) {
  const auto base = Url::parse("https://www.mirva.fr/a/b?q#f");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"", "https://www.mirva.fr/a/b?q"},      {"c", "https://www.mirva.fr/a/c"},
      {"../c", "https://www.mirva.fr/c"},      {"?x", "https://www.mirva.fr/a/b?x"},
      {"#g", "https://www.mirva.fr/a/b?q#g"},  {"//other/p", "https://other/p"},
      {"\\\\other\\p", "https://other/p"},     {"http:c", "http://c/"},
      {"https:c", "https://www.mirva.fr/a/c"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input, &*base);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    const auto via_string = Url::parse(c.input, "https://www.mirva.fr/a/b?q#f");
    ASSERT_TRUE(via_string.has_value());
    EXPECT_EQ(*via_string, *url);
  }
  EXPECT_FALSE(Url::parse("c", "not a base").has_value());
  EXPECT_FALSE(Url::parse("https://ok/", "http://bad:99999/").has_value());
  EXPECT_FALSE(Url::parse("c").has_value());
}

TEST(Parse, EqualityFollowsSerialization) {
  const std::pair<std::string_view, std::string_view> same[] = {
      {"HTTPS://WWW.MIRVA.FR:443", "https://www.mirva.fr/"},
      {"http://0x7F.0.0.1/", "http://127.0.0.1/"},
      {"http://a/b/../c", "http://a/c"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(*Url::parse(a), *Url::parse(b)) << a;
  const std::pair<std::string_view, std::string_view> different[] = {
      {"https://a/?", "https://a/"},  {"https://a/#", "https://a/"}, {"https://a:444/", "https://a/"},
      {"https://u@a/", "https://a/"}, {"sc://a/", "sc:///a/"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(*Url::parse(a), *Url::parse(b)) << a;
}

TEST(Parse, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string_view input;
    std::string_view pathname;
  };
  const Case cases[] = {
      {"https://a/\xFF", "/%EF%BF%BD"},
      {"https://a/\xC3\xA9", "/%C3%A9"},
      {"https://a/\xE2\x82", "/%EF%BF%BD"},
      // The tab goes only after decoding, so it cannot join the halves of a
      // broken sequence into a valid one.
      {"https://a/\xE2\t\x82\xAC", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://a/\xED\xA0\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"https://a/\xF0\x9F\x98", "/%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << escaped(c.input);
    EXPECT_EQ(url->pathname(), c.pathname) << escaped(c.input);
  }
  const auto query = Url::parse("sc:x?\xC0\x80#\x80");
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->query(), "%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(query->fragment(), "%EF%BF%BD");
}

// Random inputs built from the characters the parser cares about plus raw
// bytes: parsing must not throw, must escape everything outside printable
// ASCII, and whatever it accepts must reparse to itself.
TEST(Parse, GarbageNeverThrowsAndRoundTrips) {
  static constexpr std::string_view kPieces[] = {"http:",
                                                 "https://",
                                                 "file:",
                                                 "sc:",
                                                 "//",
                                                 "/",
                                                 "\\",
                                                 "..",
                                                 ".",
                                                 "%2e",
                                                 "%",
                                                 "%41",
                                                 "?",
                                                 "#",
                                                 "@",
                                                 ":",
                                                 "[",
                                                 "]",
                                                 "::",
                                                 "1",
                                                 "0x",
                                                 ".",
                                                 "a",
                                                 "A",
                                                 "xn--",
                                                 "C|",
                                                 "c:",
                                                 " ",
                                                 "\t",
                                                 "\n",
                                                 std::string_view("\0", 1),
                                                 "\x7F",
                                                 "\xC3\xA9",
                                                 "\xE2\x80\x8D",
                                                 "\xEF\xBC\x8E",
                                                 "\xFF",
                                                 "\xE2\x82",
                                                 "\xF0\x9F\x98\x80",
                                                 "localhost",
                                                 "[::1]",
                                                 "1.2.3.4",
                                                 "\xD8\xA7",
                                                 "blob:",
                                                 "javascript:",
                                                 "^",
                                                 "|",
                                                 "'"};
  std::mt19937 rng(20241213);  // fixed: failures must be reproducible
  const auto base = Url::parse("https://user:pw@www.mirva.fr:8443/a/b/c?q=1#f");
  const auto file_base = Url::parse("file:///C:/dir/file");
  ASSERT_TRUE(base && file_base);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    const int pieces = static_cast<int>(rng() % 12);
    for (int k = 0; k < pieces; ++k) {
      if (rng() % 8 == 0) {
        input.push_back(static_cast<char>(rng() % 256));
      } else {
        const std::string_view piece = kPieces[rng() % std::size(kPieces)];
        input += piece;
      }
    }
    for (const Url* b : {static_cast<const Url*>(nullptr), &*base, &*file_base}) {
      std::optional<Url> url;
      ASSERT_NO_THROW(url = Url::parse(input, b)) << escaped(input);
      if (!url) continue;
      const std::string href = url->href();
      ASSERT_TRUE(is_printable_ascii(href)) << escaped(input) << " -> " << escaped(href);
      const auto again = Url::parse(href);
      ASSERT_TRUE(again.has_value()) << escaped(input) << " -> " << escaped(href);
      ASSERT_EQ(again->href(), href) << escaped(input);
      ASSERT_NO_THROW((void)url->origin());
    }
  }
}

// The IDNA converter is shared by all threads; parses running at the same
// time must give the results a lone thread gets.
TEST(Parse, ConcurrentIdnaAgrees) {
  const std::string_view inputs[] = {
      "https://b\xC3\xBC"
      "cher.de/",
      "https://\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.com/", "https://fa\xC3\x9F.de/", "https://\xE2\x99\xA5.net/",
      "https://xn--a.\xC3\x9F/"};
  std::vector<std::optional<std::string>> expected;
  for (std::string_view input : inputs) {
    const auto url = Url::parse(input);
    expected.push_back(url ? std::optional<std::string>(url->href()) : std::nullopt);
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 500; ++round) {
        for (std::size_t i = 0; i < std::size(inputs); ++i) {
          const auto url = Url::parse(inputs[(i + t) % std::size(inputs)]);
          const auto href = url ? std::optional<std::string>(url->href()) : std::nullopt;
          if (href != expected[(i + t) % std::size(inputs)]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  EXPECT_EQ(expected[0], "https://xn--bcher-kva.de/");
  EXPECT_EQ(expected[4], std::nullopt);
}

TEST(Parse, LargeInputs) {
  std::string dots = "http://a/";
  for (int i = 0; i < 100000; ++i) dots += "../x/";
  const auto url = Url::parse(dots);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname(), "/x/");
  // No DNS length limits apply to URL hosts.
  const std::string ascii_host(100000, 'a');
  EXPECT_EQ(Url::parse("http://" + ascii_host + "/")->hostname(), ascii_host);
  const auto long_label = Url::parse("http://" + std::string(900, 'a') + "\xC3\xA9." + ascii_host + "/");
  if (mirva::url::detail::idna_backend() == mirva::url::detail::IdnaBackend::fallback) {
    // The system's older converter refuses labels over 63 characters.
    EXPECT_FALSE(long_label.has_value());
    return;
  }
  ASSERT_TRUE(long_label.has_value());
  EXPECT_EQ(long_label->hostname().substr(0, 904), "xn--" + std::string(900, 'a'));
  // ICU refuses to Punycode-encode labels beyond 1000 code points (the cost
  // grows with the square of the length); such hosts must fail cleanly.
  std::optional<Url> huge;
  ASSERT_NO_THROW(huge = Url::parse("http://" + std::string(5000, 'a') + "\xC3\xA9/"));
  if (huge) {
    EXPECT_EQ(Url::parse(huge->href())->href(), huge->href());
  }
  const std::string ipv4 = "http://0x" + std::string(1000, '0') + "1/";
  EXPECT_EQ(Url::parse(ipv4)->hostname(), "0.0.0.1");
  const std::string port = "http://a:" + std::string(1000, '0') + "81/";
  EXPECT_EQ(Url::parse(port)->port(), "81");
}

}  // namespace
