// Cost of the parse that guards the login callback: parse the redirect URL
// and check it is same-origin with our site.

#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "url/url.h"

namespace {

using mirva::url::Url;

constexpr std::string_view kCallback = "https://www.mirva.fr/auth/callback?code=abc&state=xyz";

bool same_site(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host_kind() == b.host_kind() && a.host_value() == b.host_value() &&
         a.effective_port() == b.effective_port();
}

void BM_ParseAndCompare(benchmark::State& state) {
  const std::optional<Url> site = Url::parse("https://www.mirva.fr/");
  if (!site) {
    state.SkipWithError("site URL did not parse");
    return;
  }
  for (auto _ : state) {
    std::string_view input = kCallback;
    benchmark::DoNotOptimize(input);
    const std::optional<Url> url = Url::parse(input);
    bool same = url && same_site(*url, *site);
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_ParseAndCompare);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view input = kCallback;
    benchmark::DoNotOptimize(input);
    std::optional<Url> url = Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Parse);

void BM_ParseRelative(benchmark::State& state) {
  const std::optional<Url> base = Url::parse("https://www.mirva.fr/docs/guide/intro.html?lang=fr");
  for (auto _ : state) {
    std::string_view input = "../api/reference.html#section-2";
    benchmark::DoNotOptimize(input);
    std::optional<Url> url = Url::parse(input, &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelative);

void BM_ParseIdn(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view input =
        "https://b\xC3\xBC"
        "cher.example/\xC3\xA9t\xC3\xA9";
    benchmark::DoNotOptimize(input);
    std::optional<Url> url = Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIdn);

void BM_Href(benchmark::State& state) {
  const std::optional<Url> url = Url::parse(kCallback);
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_Href);

}  // namespace
