#pragma once
// The scripts every engine installs in its pages. They are the same for all
// engines; an engine supplies only how a message of the platform's half
// reaches its native side.
#include <string>
#include <string_view>

namespace mirva::platform::page {

// The page's half of the command bridge (`window.__BRIDGE__`): every frame,
// the page's own script world, at document start.
std::string_view bridge_page_script();

// The platform's half of the command bridge: the top-level document only, in a
// script world the page cannot reach, at document start. `native_post` is a
// JavaScript expression, evaluated there, giving a function that posts one
// message object to the native side and returns a promise of the reply text,
// or null when that world has no such channel (the half then stays silent).
std::string bridge_native_script(std::string_view native_post);

// The ports the web never reaches ("bad ports"): an engine refuses them by
// itself, before any request leaves, so nothing of such a load reaches its
// native side but what the document's platform half sees.
bool is_bad_port(int port);

// Opens new-window links of the embedded pages with the system. It is given
// the local scheme and the schemes the core may hand to the system, so it
// never offers a link the core would refuse. Top-level document, page world.
std::string link_opener_script();

// Tells the platform's half which permission the top-level document is about
// to ask for, so that a frame's request is not taken for its page's. Top-level
// document, page world.
std::string_view permission_asks_script();

// Tells which origin a frame's permission request comes from: every frame
// but the top-level document, in a script world of the platform's own.
// `native_post` as for bridge_native_script.
std::string frame_asks_script(std::string_view native_post);

// For an engine that cannot tell which frame opened a script dialog: the
// page-world wrapper of alert, confirm and prompt that tells, just before the
// document calls one (every frame, page world), and the isolated world's half
// that passes each word on with the document's real origin and whether it is
// the top-level one (every frame, a script world of its own; `native_post` as
// for bridge_native_script).
std::string_view dialog_asks_script();
std::string dialog_words_script(std::string_view native_post);

}  // namespace mirva::platform::page
