// libFuzzer target for mirva::url: parse arbitrary bytes alone and against
// fixed bases, read every accessor, and require that what we serialize
// parses back to itself. Also feeds the bytes to the form decoder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using mirva::url::Url;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

void check(const Url& url) {
  const std::string href = url.href();
  // Touch everything a caller can read; sanitizers do the checking.
  std::size_t total = href.size() + url.origin().size() + url.protocol().size() + url.username().size() +
                      url.password().size() + url.host().size() + url.hostname().size() + url.port().size() +
                      url.pathname().size() + url.search().size() + url.hash().size() + url.scheme().size() +
                      url.host_value().size();
  total += url.query().value_or("").size() + url.fragment().value_or("").size();
  total += url.explicit_port().value_or(0) + url.effective_port().value_or(0);
  total += static_cast<std::size_t>(url.host_kind()) + url.has_opaque_path();
  if (total == 0) std::abort();  // every URL has at least a scheme

  // Everything outside ASCII is escaped or Punycoded, and so are controls.
  for (char c : href) {
    if (c < 0x20 || c > 0x7E) fail("href has a byte that should have been escaped", href, "");
  }

  const std::optional<Url> again = Url::parse(href);
  if (!again) fail("serialization does not parse", href, "");
  if (again->href() != href) fail("serialization is not a fixed point", href, again->href());
  if (!(*again == url)) fail("reparse compares unequal", href, again->href());

  // An absolute URL ignores any base.
  for (const char* base : {"https://b/x?y#z", "file:///C:/d/f", "sc:opaque", "sc://h/p"}) {
    const std::optional<Url> with_base = Url::parse(href, base);
    if (!with_base || with_base->href() != href) fail("base changed an absolute URL", href, base);
  }

  // Setting a component to what its getter returns changes nothing, except
  // that an empty query or fragment reads as "" and so gets removed.
  Url copy = url;
  copy.set_pathname(copy.pathname());
  if (copy.href() != href) fail("pathname setter is not idempotent", href, copy.href());
  if (url.query().value_or("").empty() == false) {
    copy.set_search(copy.search());
    if (copy.href() != href) fail("search setter is not idempotent", href, copy.href());
  }
  if (url.fragment().value_or("").empty() == false) {
    copy.set_hash(copy.hash());
    if (copy.href() != href) fail("hash setter is not idempotent", href, copy.href());
  }

  // Whatever the setters produce must still be a fixed point of the parser.
  copy.set_search(copy.search());
  copy.set_hash(copy.hash());
  copy.set_pathname(copy.pathname() + "/../x/./y");
  const std::string after = copy.href();
  const std::optional<Url> reparsed = Url::parse(after);
  if (!reparsed || reparsed->href() != after) fail("setters broke the round trip", href, after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::optional<Url> base = Url::parse("https://user:pass@www.mirva.fr:8443/dir/file?q=1#frag");
  static const std::optional<Url> file_base = Url::parse("file:///C:/dir/file");
  static const std::optional<Url> opaque_base = Url::parse("mailto:someone@example.com");
  if (!base || !file_base || !opaque_base) std::abort();

  if (const auto url = Url::parse(input)) check(*url);
  for (const Url* b : {&*base, &*file_base, &*opaque_base}) {
    if (const auto url = Url::parse(input, b)) check(*url);
  }
  for (const auto& [name, value] : mirva::url::parse_form_urlencoded(input)) {
    if (name.size() + value.size() > size * 3 + 3) std::abort();  // decoding never grows text past U+FFFD per byte
  }
  return 0;
}
