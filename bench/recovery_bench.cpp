// How fast a window recovers, on the real engine under a private Xvfb:
//  - the error page: from the engine's failure signal (the moment the page
//    is asked for) to the error page's document being complete;
//  - a crashed page: from the kill of its process to the page loaded again,
//    against a plain reload of the same page.
//
//     recovery_bench [ROUNDS]
//
// Prints each figure's median and worst, and the ratio crash / reload.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/session.h"
#include "platform/app.h"
#include "platform/gtk/gtk_engine.h"
#include "shell/config.h"
#include "shell/error_page.h"

namespace {

using namespace mirva;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> values;
  void print(const char* what) {
    if (values.empty()) {
      std::printf("%-34s no sample\n", what);
      return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %7.1f ms   worst %7.1f ms   (%zu rounds)\n", what, values[values.size() / 2],
                values.back(), values.size());
  }
  [[nodiscard]] double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

// Steps run on the loop, each polled every millisecond until it says done;
// the last one ends the application.
class Script {
 public:
  void step(std::function<bool()> s) { steps_.push_back(std::move(s)); }
  // Runs the application with these steps, then ends it.
  void run_then_exit(platform::App& app) {
    step([handle = app.handle()] {
      handle.exit(0);
      return true;
    });
    g_timeout_add(1, tick, this);
    app.run();
  }

 private:
  static gboolean tick(gpointer self) {
    auto& s = *static_cast<Script*>(self);
    if (Clock::now() - s.started_ > 120s) {
      std::fprintf(stderr, "recovery_bench: a step did not finish\n");
      std::exit(1);
    }
    while (s.index_ < s.steps_.size() && s.steps_[s.index_]()) {
      ++s.index_;
      s.started_ = Clock::now();
    }
    return s.index_ < s.steps_.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  std::vector<std::function<bool()>> steps_;
  std::size_t index_ = 0;
  Clock::time_point started_ = Clock::now();
};

// Evaluates `script` in the main window until it answers true; records when.
std::function<bool()> until_true(platform::GtkEngine& engine, std::string script, Clock::time_point* when) {
  auto asked = std::make_shared<bool>(false);
  auto answered = std::make_shared<bool>(false);
  return [&engine, script, when, asked, answered] {
    if (*answered) return true;
    if (!*asked) {
      *asked = true;
      engine.evaluate("main", script, [when, asked, answered](std::optional<std::string> json) {
        *asked = false;
        if (json && *json == "true") {
          *answered = true;
          *when = Clock::now();
        }
      });
    }
    return false;
  };
}

int argc_ = 1;
char arg0_[] = "recovery_bench";
char* argv_[] = {arg0_, nullptr};

void error_page_rounds(int rounds, Figures& figures) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(e2e::unused_port());
  platform::GtkEngineOptions options;
  options.single_instance = false;
  options.register_url_schemes = false;
  auto engine = platform::make_gtk_engine(argc_, argv_, options);
  Clock::time_point failed_at;
  Clock::time_point shown_at;
  platform::Builder builder;
  builder.setup([&](platform::AppHandle& app) -> platform::Result<void> {
    platform::WindowSpec window_spec;
    window_spec.config = app.config().windows.front();
    window_spec.config.create_at_start = false;
    window_spec.error_page = [&](const platform::AppHandle& handle, const platform::PageLoadEvent& event) {
      failed_at = Clock::now();
      return shell::make_error_page(handle, event);
    };
    if (auto created = app.create_window(std::move(window_spec)); !created) return created.error();
    return {};
  });
  auto config = shell::make_app_config(origin + "/page.html?round=0", {origin});
  for (auto& w : config.windows) w.create_at_start = false;
  auto app = builder.build(*engine, config);
  if (!app) {
    std::fprintf(stderr, "recovery_bench: %s\n", app.error().message.c_str());
    std::exit(1);
  }
  Script script;
  for (int i = 0; i <= rounds; ++i) {
    // Each round a fresh failure: the same page under another query, so that
    // the round's own error page is told from the one before.
    const std::string query = "?round=" + std::to_string(i);
    script.step([&, query, i] {
      if (i > 0) app->handle().get_window("main")->navigate(*url::Url::parse(origin + "/page.html" + query));
      return true;
    });
    script.step(until_true(*engine,
                           "document.readyState === 'complete' && !!document.getElementById('reessayer') && "
                           "document.body.textContent.includes('" +
                               query + "')",
                           &shown_at));
    // The first round also starts the page process: not counted.
    script.step([&, i] {
      if (i > 0) figures.values.push_back(ms(shown_at - failed_at));
      return true;
    });
  }
  script.run_then_exit(*app);
}

// What one window's page did last, as its page-load hook heard it.
struct Loads {
  int finished = 0;
  Clock::time_point finished_at;
  Clock::time_point crashed_at;
};

void crash_rounds(int rounds, const std::filesystem::path& site_root, Figures& reloads, Figures& cold, Figures& noticed,
                  Figures& crashes) {
  e2e::Server site(site_root);
  const std::string url = site.origin() + "/page.html";
  platform::GtkEngineOptions options;
  options.single_instance = false;
  options.register_url_schemes = false;
  // Every crash counts as the first in a long while: each is brought back.
  options.clock = [n = 0]() mutable { return Clock::time_point{} + std::chrono::hours(1) * ++n; };
  auto engine = platform::make_gtk_engine(argc_, argv_, options);
  std::map<std::string, Loads> loads;
  auto window_spec_for = [&](const platform::AppHandle& app, const std::string& label) {
    platform::WindowSpec window_spec;
    window_spec.config = app.config().windows.front();
    window_spec.config.label = label;
    window_spec.on_page_load = [&loads](const platform::AppHandle&, platform::Window& window,
                                        const platform::PageLoadEvent& event) {
      auto& l = loads[window.label()];
      if (event.kind == platform::PageLoadEvent::Kind::crashed) l.crashed_at = Clock::now();
      if (event.kind != platform::PageLoadEvent::Kind::finished) return;
      l.finished_at = Clock::now();
      ++l.finished;
    };
    return window_spec;
  };
  platform::Builder builder;
  builder.setup([&](platform::AppHandle& app) -> platform::Result<void> {
    if (auto created = app.create_window(window_spec_for(app, "main")); !created) return created.error();
    return {};
  });
  auto config = shell::make_app_config(url, {site.origin()});
  for (auto& w : config.windows) w.create_at_start = false;
  auto app = builder.build(*engine, config);
  if (!app) std::exit(1);
  Script script;
  Clock::time_point asked_at;
  int seen = 0;
  auto& main = loads["main"];
  script.step([&] { return main.finished == 1; });
  for (int i = 0; i < rounds; ++i) {
    // A load in the window's running page process.
    script.step([&] {
      seen = main.finished;
      asked_at = Clock::now();
      app->handle().get_window("main")->navigate(*url::Url::parse(url));
      return true;
    });
    script.step([&] { return main.finished > seen; });
    script.step([&] {
      reloads.values.push_back(ms(main.finished_at - asked_at));
      return true;
    });
    // A load in a new window, which starts a page process of its own, as a
    // page brought back after a crash must.
    const std::string label = "cold-" + std::to_string(i);
    script.step([&, label] {
      asked_at = Clock::now();
      (void)app->handle().create_window(window_spec_for(app->handle(), label));
      return true;
    });
    script.step([&, label] { return loads[label].finished == 1; });
    script.step([&, label] {
      cold.values.push_back(ms(loads[label].finished_at - asked_at));
      app->handle().get_window(label)->close();
      return true;
    });
    script.step([&, label] { return !app->handle().get_window(label); });
    // The crash.
    script.step([&] {
      seen = main.finished;
      asked_at = Clock::now();
      if (e2e::kill_web_processes() == 0) std::fprintf(stderr, "recovery_bench: no page process to kill\n");
      return true;
    });
    script.step([&] { return main.finished > seen; });
    script.step([&] {
      noticed.values.push_back(ms(main.crashed_at - asked_at));
      crashes.values.push_back(ms(main.finished_at - asked_at));
      return true;
    });
  }
  script.run_then_exit(*app);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  e2e::PrivateHome home("mirva-recovery-bench");
  e2e::Xvfb xvfb;
  if (!xvfb.running()) return 1;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  Figures error_page;
  error_page_rounds(rounds, error_page);
  Figures reloads;
  Figures cold;
  Figures noticed;
  Figures crashes;
  crash_rounds(rounds, MIRVA_BENCH_SITE, reloads, cold, noticed, crashes);

  error_page.print("error page after the failure");
  reloads.print("load in the running page process");
  cold.print("load in a new window (new process)");
  noticed.print("crash reported after the kill");
  crashes.print("page back after a crash");
  if (cold.median() > 0) std::printf("crash / load in a new process: %.2fx\n", crashes.median() / cold.median());
  if (reloads.median() > 0)
    std::printf("crash / load in the running process: %.2fx\n", crashes.median() / reloads.median());
  return 0;
}
