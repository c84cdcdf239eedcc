#pragma once
// The shell's own page for a main-window document that did not load, and the
// journal's words for what goes wrong with a page.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "platform/app.h"

namespace mirva::shell {

// How often the error page tries the address again by itself.
inline constexpr std::chrono::milliseconds kErrorRetryEvery{30000};

// Plain French words for why a load failed.
const char* failure_reason(platform::LoadFailure failure);

// The error page for `event` (a failed load) built from the embedded
// "/error.html": the address and the reason, escaped, and a link that tries
// the address again. Nothing when the page is missing or the address is not
// one the window loads (http, https or the local scheme).
std::optional<platform::ErrorPage> make_error_page(const platform::AppHandle& app, const platform::PageLoadEvent& event,
                                                   std::chrono::milliseconds retry_every = kErrorRetryEvery);

// For windows whose loads the journal does not follow (the viewer): only a
// page that crashed or hung is journaled.
void journal_page_trouble(const platform::AppHandle& app, platform::Window& window,
                          const platform::PageLoadEvent& event);

// The journal's detail for a resource that went wrong, as the page's own
// "http" reports word it: "<status> <url>", or "échec <url> <reason>" for
// one that failed on its way. Empty for a status below 400 (no problem).
std::string resource_problem_detail(const platform::ResourceProblem& problem);

// The main window's hook for its resources: journaled as "http", only for a
// page that may write to the journal itself.
void journal_resource_problem(const platform::AppHandle& app, platform::Window& window,
                              const platform::ResourceProblem& problem);

// The journal's detail for a page event: "début <url>", "fin <url>",
// "échec <url> <reason>", "plantage <url>" or "bloquée <url>".
std::string page_event_detail(const platform::PageLoadEvent& event);

// The journal's kind and detail for what the engine refused a page by
// itself: "page" "impression bloquée <url>", "dialogue refusé <origin>",
// "authentification refusée <origin>"; "permission" "notifications <origin>
// limitées".
std::pair<std::string, std::string> refusal_entry(const platform::PageRefusal& refusal);
void journal_refusal(const platform::AppHandle& app, const platform::PageRefusal& refusal);

}  // namespace mirva::shell
