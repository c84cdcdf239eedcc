#include "shell/commands.h"

namespace mirva::shell {

namespace {

using platform::CommandOutcome;

std::string invalid(std::string_view arg, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " +
         std::string(expected);
}

const std::string* string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

CommandOutcome run_command(std::string_view name, const nlohmann::json& args, Journal* journal) {
  const bool log = name == "debug_log";
  const bool read = name == "debug_read";
  const bool clear = name == "debug_clear";
  if (!log && !read && !clear) return CommandOutcome::not_handled();
  if (journal == nullptr) {
    return CommandOutcome::rejected("state not managed for field `journal` on command `" + std::string(name) +
                                    "`");
  }
  static const nlohmann::json kNoArguments = nlohmann::json::object();
  const nlohmann::json& object = args.is_object() ? args : kNoArguments;
  if (log) {
    const std::string* kind = string_arg(object, "kind");
    if (kind == nullptr) return CommandOutcome::rejected(invalid("kind", name, "expected a string"));
    const std::string* detail = string_arg(object, "detail");
    if (detail == nullptr) return CommandOutcome::rejected(invalid("detail", name, "expected a string"));
    journal->append(*kind, *detail);
    return CommandOutcome::ok(nullptr);
  }
  if (read) {
    auto it = object.find("after");
    // The parser keeps every integer in 0..2^64-1 as unsigned; negatives,
    // fractions, exponents and anything wider arrive as other number types.
    if (it == object.end() || !it->is_number_unsigned()) {
      return CommandOutcome::rejected(invalid("after", name, "expected an integer from 0 to 18446744073709551615"));
    }
    // Taken under the lock, written out after it is released.
    const auto entries = journal->shared_entries_after(it->get<std::uint64_t>());
    return CommandOutcome::ok_text(to_json_text(entries));
  }
  journal->clear();
  return CommandOutcome::ok(nullptr);
}

CommandOutcome handle_command(const platform::CommandCall& call) {
  return run_command(call.name, call.args, call.app.state<Journal>());
}

}  // namespace mirva::shell
