#pragma once
// The arguments of a page's command call, as handlers read them: a read-only
// view of a JSON object that names no JSON library, so handlers and their
// headers stay free of whatever the core parses requests with.
//
// Threads: a CommandArgs is immutable; reading it from any thread is safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirva::platform {

class CommandArgs {
 public:
  // The parsed object; defined where requests are parsed.
  struct Tree;

  // An empty object.
  CommandArgs() = default;
  explicit CommandArgs(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

  // The text of a JSON object, under the same size and depth bounds as a
  // page's request; anything else is an error. For callers that do not come
  // through a page call (tests, tools): the core parses each request once.
  static Result<CommandArgs> parse(std::string_view json_object);

  [[nodiscard]] bool has(std::string_view key) const;
  // Each getter answers nothing when the key is absent or of another type.
  // The view points into these arguments and lives as long as they do.
  [[nodiscard]] std::optional<std::string_view> string(std::string_view key) const;
  // An integer written without sign, fraction or exponent, 0 to 2^64-1.
  // Negative numbers, "-0", "1.0", "1e2" and anything wider are not.
  [[nodiscard]] std::optional<std::uint64_t> unsigned_integer(std::string_view key) const;
  // Any JSON number.
  [[nodiscard]] std::optional<double> number(std::string_view key) const;
  [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
  // The whole object written back as compact JSON text (keys sorted).
  [[nodiscard]] std::string json_text() const;

 private:
  std::shared_ptr<const Tree> tree_;  // null: the empty object
};

// A string as JSON text (with its quotes). Invalid UTF-8 is written as U+FFFD.
std::string json_string(std::string_view text);

}  // namespace mirva::platform
