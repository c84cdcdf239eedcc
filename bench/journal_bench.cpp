// Journal hot paths: appends from the page, and the viewer's read of a full
// journal including the JSON reply.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/commands.h"
#include "shell/journal.h"
#include "shell/navigation.h"
#include "url/url.h"

namespace {

using mirva::shell::Journal;

void BM_AppendWithCode(benchmark::State& state) {
  Journal journal;
  // 100 bytes with one login code in it.
  std::string detail = "https://www.mirva.fr/auth/callback?code=abcdef0123456789&state=xyz&";
  detail.append(100 - detail.size(), 'p');
  for (auto _ : state) journal.append("navigation", detail);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendWithCode);

void BM_ReadFullJournalAsJson(benchmark::State& state) {
  Journal journal;
  for (int i = 0; i < 400; ++i) journal.append("http", std::string(500, 'x'));
  const auto args = mirva::platform::CommandArgs::parse(R"({"after":0})").value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = mirva::shell::run_command("debug_read", args, &journal);
    const std::string& text = reply.json_text;
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadFullJournalAsJson)->Unit(benchmark::kMicrosecond);

void BM_ParseCallbackAndCompareWithServiceOrigin(benchmark::State& state) {
  mirva::platform::WindowConfig main;
  main.url = {mirva::platform::WindowUrl::Kind::external, "https://www.mirva.fr/auth/login"};
  const auto origin = mirva::shell::service_origin({main});
  for (auto _ : state) {
    auto url = mirva::url::Url::parse("https://www.mirva.fr/auth/callback?code=abc&state=xyz");
    const bool same = url && url->scheme() == origin.scheme() && url->host_kind() == origin.host_kind() &&
                      url->host_value() == origin.host_value() && url->effective_port() == origin.effective_port();
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_ParseCallbackAndCompareWithServiceOrigin);

}  // namespace

BENCHMARK_MAIN();
