#pragma once
// Which downloads the main window may make, and what the journal says of them.
#include <string_view>

#include "platform/app.h"

namespace mirva::shell {

// The main window's download hook. Saves only what a real click of the user
// in the window's top document asked of the service origin: its http(s) URLs,
// a blob: URL that a page of that origin made, or a data: URL that the page
// wrote itself (an export). A program installer (an ".exe", ".msi" or ".dmg"
// path or file name, as it shows on the screen, or a body the engine found to
// be a program once written) goes to the system browser instead, like a
// navigation to one; one that only exists in this process (blob:, data:) is
// refused. So is a file name whose words mix Latin with look-alike letters of
// another script. Everything else is refused. Each decision is journaled
// ("téléchargement"); a long data: URL only by its beginning and size.
platform::DownloadDecision decide_download(const platform::AppHandle& app, const platform::DownloadRequest& request);

// Journals how a saved download went.
void journal_download(const platform::AppHandle& app, const platform::DownloadEvent& event);

}  // namespace mirva::shell
