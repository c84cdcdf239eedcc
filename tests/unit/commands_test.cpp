/*
 * Runs the journal commands through run_command and checks the status, JSON reply text and error
 * that each call returns. args_of parses the argument text, and call passes a Journal by pointer.
 * Each test builds its own Journal, so sequence numbers start at 1. The tests cover masking of
 * login codes when logging, reads of entries strictly after a given number, clearing that keeps
 * the numbering going, malformed arguments rejected without touching the journal, and unknown
 * names or a null journal.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace mirva::shell {
namespace {

using Status = platform::CommandOutcome::Status;
using nlohmann::json;

// A parse failure fails the current test and names the text. The empty arguments passed on still
// let the command run and report its own error.
platform::CommandArgs args_of(std::string_view text) {
  auto args = platform::CommandArgs::parse(text);
  EXPECT_TRUE(args.has_value()) << text;
  return args.value_or(platform::CommandArgs());
}

// Every command here receives the journal by pointer. The null-journal case calls run_command
// directly instead.
platform::CommandOutcome call(Journal& j, std::string_view name, std::string_view args) {
  return run_command(name, args_of(args), &j);
}

std::string text(const platform::CommandOutcome& r) { return r.json_text; }

// The entry as the JSON library writes it, keys in the journal's order.
nlohmann::ordered_json to_json(const JournalEntry& entry) {
  // Keys go in as seq, kind, detail. ordered_json keeps insertion order, so its dump can be
  // compared character for character with the command's reply.
  nlohmann::ordered_json j;
  j["seq"] = entry.seq;
  j["kind"] = entry.kind;
  j["detail"] = entry.detail;
  return j;
}

TEST(Commands, LogStoresMaskedAndRepliesNull) {
  Journal j;
  // The unknown "extra" key does not cause a rejection.
  auto r = call(j, "debug_log", R"({"kind":"route","detail":"/auth/callback?code=abc&state=1","extra":5})");
  ASSERT_EQ(r.status, Status::ok);
  EXPECT_EQ(text(r), "null");
  auto e = j.entries_after(0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, "route");
  // Only the value after code= is replaced by three bullets. The &state=1 that follows passes
  // through as written.
  EXPECT_EQ(e[0].detail, "/auth/callback?code=\u2022\u2022\u2022&state=1");
  // Empty strings are accepted for both fields. This entry gets seq 2, after the first entry's 1.
  ASSERT_EQ(call(j, "debug_log", R"({"kind":"","detail":""})").status, Status::ok);
  EXPECT_EQ(j.entries_after(1).at(0), (JournalEntry{2, "", ""}));
}

TEST(Commands, ReadRepliesWithNewerEntriesInOrder) {
  Journal j;
  // An empty journal reads as an empty array, never as null.
  EXPECT_EQ(text(call(j, "debug_read", R"({"after":0})")), "[]");
  j.append("a", "1");
  j.append("b", "2");
  j.append("c", "3");
  // after is exclusive: after 1 returns seq 2 and 3, oldest first.
  auto r = call(j, "debug_read", R"({"after":1})");
  ASSERT_EQ(r.status, Status::ok);
  EXPECT_EQ(text(r), R"([{"seq":2,"kind":"b","detail":"2"},{"seq":3,"kind":"c","detail":"3"}])");
  EXPECT_EQ(text(call(j, "debug_read", R"({"after":3})")), "[]");
  // The largest 64-bit unsigned value is accepted and matches nothing. One more than it is in the
  // rejection table.
  EXPECT_EQ(text(call(j, "debug_read", R"({"after":18446744073709551615})")), "[]");
}

TEST(Commands, ClearThenReadAndNumberingGoesOn) {
  Journal j;
  j.append("a", "1");
  j.append("a", "2");
  // debug_clear ignores its arguments, so an unknown key passes.
  auto r = call(j, "debug_clear", R"({"ignored":true})");
  ASSERT_EQ(r.status, Status::ok);
  EXPECT_EQ(text(r), "null");
  EXPECT_EQ(text(call(j, "debug_read", R"({"after":0})")), "[]");
  ASSERT_EQ(call(j, "debug_log", R"({"kind":"k","detail":"d"})").status, Status::ok);
  // Two entries existed before the clear, so the next log gets seq 3. Clearing drops entries but
  // not the counter.
  EXPECT_EQ(j.entries_after(0).at(0).seq, 3u);
}

TEST(Commands, BadArgumentsAreRejectedNamingArgumentAndCommand) {
  struct Case {
    const char* name;
    const char* args;
    const char* argument;
  };
  // Each case names the argument the error must quote in backticks. after must be a plain
  // non-negative integer, so -0, 1.0 and 1e2 are refused like strings, booleans and null. The only
  // debug_log case with two bad arguments expects kind, the first, to be the one named.
  const Case cases[] = {
      {"debug_log", R"({"kind":"k"})", "detail"},
      {"debug_log", R"({"detail":"d"})", "kind"},
      {"debug_log", R"({"kind":1,"detail":"d"})", "kind"},
      {"debug_log", R"({"kind":null,"detail":"d"})", "kind"},
      {"debug_log", R"({"kind":"k","detail":["d"]})", "detail"},
      {"debug_log", R"({"kind":1})", "kind"},  // first bad argument wins
      {"debug_read", R"({})", "after"},
      {"debug_read", R"({"after":-1})", "after"},
      {"debug_read", R"({"after":-0})", "after"},
      {"debug_read", R"({"after":1.5})", "after"},
      {"debug_read", R"({"after":1.0})", "after"},
      {"debug_read", R"({"after":1e2})", "after"},
      {"debug_read", R"({"after":"3"})", "after"},
      {"debug_read", R"({"after":18446744073709551616})", "after"},
      {"debug_read", R"({"after":true})", "after"},
      {"debug_read", R"({"after":null})", "after"},
  };
  for (const auto& c : cases) {
    Journal j;
    // One entry per fresh journal shows that a rejected call leaves the journal unchanged.
    j.append("keep", "me");
    auto r = call(j, c.name, c.args);
    ASSERT_EQ(r.status, Status::rejected) << c.name << " " << c.args;
    EXPECT_NE(r.error.find(std::string("`") + c.argument + "`"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.name), std::string::npos) << r.error;
    EXPECT_EQ(j.entries_after(0).size(), 1u) << "journal changed by " << c.args;
  }
}

TEST(Commands, ReadReplyIsTheSameJsonTheLibraryWouldWrite) {
  Journal j;
  // Each string is stored as both kind and detail. std::string(1, '\0') keeps a length of one,
  // which a string literal would lose at its first NUL.
  const std::string details[] = {"plain",
                                 "quote \" backslash \\ slash /",
                                 "ctl \x01\x1f\b\f\n\r\t",
                                 "é € 😀",
                                 "bad \xff \xc3 \xed\xa0\x80 \xf4\x90\x80\x80 end",
                                 "\xe2\x82",
                                 std::string(1, '\0')};
  for (const auto& d : details) j.append(d, d);
  const auto r = call(j, "debug_read", R"({"after":0})");
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& e : j.entries_after(0)) expected.push_back(to_json(e));
  // The reply must equal the library's compact dump with non-ASCII kept as is and invalid bytes
  // replaced. It must also parse back as JSON.
  EXPECT_EQ(text(r), expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_FALSE(json::parse(text(r), nullptr, false).is_discarded());
}

TEST(Commands, OtherNamesAreNotHandled) {
  Journal j;
  // Names match exactly, so case changes, a trailing space, a bare prefix, the empty name and a
  // plugin-style name all come back not_handled.
  for (const char* name :
       {"debug_Log", "DEBUG_READ", "Debug_clear", "debug_log ", "debug", "", "plugin:opener|open_url"}) {
    EXPECT_EQ(call(j, name, "{}").status, Status::not_handled) << name;
  }
}

TEST(Commands, MissingJournalIsRejectedNamingTheState) {
  // With no journal, a known command is rejected with an error naming the journal. An unknown name
  // is still not_handled.
  auto r = run_command("debug_read", args_of(R"({"after":0})"), nullptr);
  ASSERT_EQ(r.status, Status::rejected);
  EXPECT_NE(r.error.find("journal"), std::string::npos);
  EXPECT_EQ(run_command("other", platform::CommandArgs(), nullptr).status, Status::not_handled);
}

}  // namespace
}  // namespace mirva::shell
