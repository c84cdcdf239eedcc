/*
 * Tests CommandArgs, a parsed JSON object of command arguments, and the JSON reply text made by
 * CommandOutcome. They check which JSON values each typed getter accepts, which inputs parse
 * refuses (top level, syntax, UTF-8, depth and size), that json_text writes an object back with
 * sorted keys, and how reply strings are escaped.
 */
#include "platform/command_args.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/app.h"
#include "platform/engine.h"

namespace mirva::platform {
namespace {

// A parse failure is recorded against the test and an empty CommandArgs is returned, so the checks
// go on and fail one by one.
CommandArgs args_of(std::string_view text) {
  auto args = CommandArgs::parse(text);
  EXPECT_TRUE(args.has_value()) << text;
  return args.value_or(CommandArgs());
}

// One value under the key "v", read by every getter: each answers only for
// its own type.
TEST(CommandArgs, EachGetterAnswersOnlyForItsType) {
  // An empty optional in a case means that getter must answer nothing for that value.
  struct Case {
    const char* value;
    std::optional<std::string> string;
    std::optional<std::uint64_t> unsigned_integer;
    std::optional<double> number;
    std::optional<bool> boolean;
  };
  // "3" is a string, so only string() answers. 18446744073709551616 is one past the largest
  // uint64, so only number() answers. "-0", "1.0" and "1e2" are numbers but not unsigned integers,
  // even where their value is whole.
  const Case cases[] = {
      {R"("texte")", "texte", {}, {}, {}},
      {R"("")", "", {}, {}, {}},
      {R"("a\u0000b")", std::string("a\0b", 3), {}, {}, {}},
      {R"("3")", "3", {}, {}, {}},
      {"0", {}, 0u, 0.0, {}},
      {"18446744073709551615", {}, std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0, {}},
      {"18446744073709551616", {}, {}, 18446744073709551616.0, {}},
      {"-1", {}, {}, -1.0, {}},
      {"-0", {}, {}, 0.0, {}},
      {"1.0", {}, {}, 1.0, {}},
      {"1e2", {}, {}, 100.0, {}},
      {"1.5", {}, {}, 1.5, {}},
      {"true", {}, {}, {}, true},
      {"false", {}, {}, {}, false},
      {"null", {}, {}, {}, {}},
      {"[1]", {}, {}, {}, {}},
      {R"({"v":1})", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Each value becomes the object {"v":<value>}, for example {"v":-1}.
    const auto args = args_of(std::string(R"({"v":)") + c.value + "}");
    EXPECT_TRUE(args.has("v")) << c.value;
    const auto s = args.string("v");
    EXPECT_EQ(s ? std::optional<std::string>(std::string(*s)) : std::nullopt, c.string) << c.value;
    EXPECT_EQ(args.unsigned_integer("v"), c.unsigned_integer) << c.value;
    EXPECT_EQ(args.number("v"), c.number) << c.value;
    EXPECT_EQ(args.boolean("v"), c.boolean) << c.value;
    EXPECT_FALSE(args.has("w"));
    // An absent key gives nothing from every getter, whatever the type.
    EXPECT_FALSE(args.string("w") || args.unsigned_integer("w") || args.number("w") || args.boolean("w"));
  }
}

TEST(CommandArgs, EmptyArgumentsHaveNothing) {
  const CommandArgs none;
  EXPECT_FALSE(none.has(""));
  EXPECT_FALSE(none.string("v").has_value());
  EXPECT_EQ(none.json_text(), "{}");
  EXPECT_EQ(args_of("{}").json_text(), "{}");
}

TEST(CommandArgs, ParseTakesObjectsWithinTheBoundsOnly) {
  // The outer object adds one level. `deep` nests kMaxRequestDepth arrays in it and is refused.
  // `deep_enough` nests one fewer and is accepted, so kMaxRequestDepth levels in all is the most
  // that parses.
  const std::string deep =
      std::string(R"({"v":)") + std::string(kMaxRequestDepth, '[') + std::string(kMaxRequestDepth, ']') + "}";
  const std::string deep_enough =
      std::string(R"({"v":)") + std::string(kMaxRequestDepth - 1, '[') + std::string(kMaxRequestDepth - 1, ']') + "}";
  // The string alone is kMaxRequestBytes long, so the whole text, with its key and quotes, is over
  // the limit.
  const std::string large = R"({"v":")" + std::string(kMaxRequestBytes, 'x') + "\"}";
  // Refused: a top level that is not an object, broken or empty text, a second value after the
  // first, a byte that is not valid UTF-8, and the two over-limit texts.
  for (const std::string& refused :
       {std::string("[]"), std::string("1"), std::string("\"{}\""), std::string("{"), std::string(""),
        std::string("{} {}"), std::string("{\"v\":\"\xff\"}"), deep, large}) {
    EXPECT_FALSE(CommandArgs::parse(refused).has_value()) << refused.substr(0, 40);
  }
  EXPECT_TRUE(CommandArgs::parse(deep_enough).has_value());
}

TEST(CommandArgs, JsonTextWritesTheObjectBack) {
  const auto args = args_of(R"({"b":[1,"deux",{"trois":3}],"a":"é\"\n","c":null})");
  // Keys come out sorted ("a", "b", "c"). Non-ASCII text stays as it is, and the quote and newline
  // stay escaped.
  EXPECT_EQ(args.json_text(), R"({"a":"é\"\n","b":[1,"deux",{"trois":3}],"c":null})");
  // A copy shares the same read-only object.
  const CommandArgs copy = args;
  EXPECT_EQ(copy.string("a"), args.string("a"));
  // Equal data pointers show that the copy reads the same stored string.
  EXPECT_EQ(copy.string("a")->data(), args.string("a")->data());
}

TEST(CommandOutcome, RepliesAreJsonText) {
  // ok() with no value replies JSON null. ok_text passes its text through unchanged.
  EXPECT_EQ(CommandOutcome::ok().json_text, "null");
  EXPECT_EQ(CommandOutcome::ok_text(R"([1,2])").json_text, "[1,2]");
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\t\x01", R"("\n\t\u0001")"},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"é 😀", "\"é 😀\""},
      {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
  };
  for (const auto& c : cases) {
    const auto outcome = CommandOutcome::ok_string(c.text);
    EXPECT_EQ(outcome.status, CommandOutcome::Status::ok);
    EXPECT_EQ(outcome.json_text, c.json);
  }
}

}  // namespace
}  // namespace mirva::platform
