/*
 * Serves the three diagnostic commands on a Journal. handle_command takes the journal from the
 * app's managed state and defers to run_command. run_command matches the name first, then checks
 * that a journal exists, then checks each argument before touching the journal. An unknown name
 * gives not_handled, so the platform can try others. A missing journal or a bad argument gives a
 * rejected outcome whose message names the command.
 */
#include "shell/commands.h"

namespace mirva::shell {

namespace {

using platform::CommandOutcome;

std::string invalid(std::string_view arg, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(expected);
}

}  // namespace

CommandOutcome run_command(std::string_view name, const platform::CommandArgs& args, Journal* journal) {
  const bool log = name == "debug_log";
  const bool read = name == "debug_read";
  const bool clear = name == "debug_clear";
  // The name is matched only before the journal check, so commands that are not these three are
  // never rejected for a missing journal.
  if (!log && !read && !clear) return CommandOutcome::not_handled();
  if (journal == nullptr) {
    return CommandOutcome::rejected("state not managed for field `journal` on command `" + std::string(name) + "`");
  }
  if (log) {
    const auto kind = args.string("kind");
    // kind is checked before detail, so when both are missing only kind is reported.
    if (!kind) return CommandOutcome::rejected(invalid("kind", name, "expected a string"));
    const auto detail = args.string("detail");
    if (!detail) return CommandOutcome::rejected(invalid("detail", name, "expected a string"));
    journal->append(*kind, *detail);
    return CommandOutcome::ok();
  }
  if (read) {
    const auto after = args.unsigned_integer("after");
    if (!after) {
      return CommandOutcome::rejected(invalid("after", name, "expected an integer from 0 to 18446744073709551615"));
    }
    // Taken under the lock, written out after it is released.
    const auto entries = journal->shared_entries_after(*after);
    return CommandOutcome::ok_text(to_json_text(entries));
  }
  // Reaching this line means the name was debug_clear; it reads no arguments.
  journal->clear();
  return CommandOutcome::ok();
}

CommandOutcome handle_command(const platform::CommandCall& call) {
  return run_command(call.name, call.args, call.app.state<Journal>());
}

}  // namespace mirva::shell
