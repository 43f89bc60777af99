// The GTK framework against a real X server (Xvfb + openbox) and real WebKit views.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/desktop/gtk_loop_fixture.hpp"

namespace quillmere::test {
namespace {

using WebWindowTest = GtkLoopTest;

// WebKit's web processes that this process started and that still run.
std::set<std::string> web_processes() {
  std::istringstream pids(shell("pgrep -P " + std::to_string(getpid()) + " -x WebKitWebProces"));
  std::set<std::string> found;
  for (std::string pid; pids >> pid;) found.insert(pid);
  return found;
}

TEST_F(WebWindowTest, OpensOnItsRouteAndAnswersCommandsFromThePage) {
  run_steps([&] {
    auto settings = open(window("settings"));
    ASSERT_TRUE(settings);
    auto ready = wait_page(*settings);
    ASSERT_TRUE(ready) << "the page never reported";
    EXPECT_EQ((*ready)["hash"], "#settings");
    EXPECT_EQ((*ready)["route"], "settings");

    settings->evaluate_script(R"JS((async () => {
      const bridge = window.__QUILLMERE__;
      const out = {};
      out.echo = await bridge.invoke('echo', { text: 'h\u00e9llo "q" </script>', n: 3 });
      try { await bridge.invoke('fail', { message: 'Not currently recording' }); } catch (e) { out.failure = e; }
      try { await bridge.invoke('nonsense'); } catch (e) { out.unknown = e; }
      out.later = await bridge.invoke('later', { value: 42 });
      await bridge.invoke('report', { kind: 'round-trip', out });
    })())JS");
    auto trip = commands_.wait_report([](const json& r) { return r.value("kind", "") == "round-trip"; });
    ASSERT_TRUE(trip) << "the round trip never finished";
    const json& out = (*trip)["out"];
    EXPECT_EQ(out["echo"], (json{{"text", "h\u00e9llo \"q\" </script>"}, {"n", 3}}));
    EXPECT_EQ(out["failure"], "Not currently recording");  // the error text itself, not an Error
    EXPECT_EQ(out["unknown"], "unknown command nonsense");
    EXPECT_EQ(out["later"], (json{{"value", 42}}));
  });
  for (const auto& call : commands_.calls()) EXPECT_TRUE(call.on_main_thread) << call.name;
}

TEST_F(WebWindowTest, EmittedEventsReachEveryPageUntilUnlistened) {
  struct Case {
    std::string event;
    json payload;
  };
  const std::vector<Case> cases = {
      {"recording-state-changed", "\"idle\""},  // a JSON text carried as a string
      {"recording-state-changed", "{\"error\":\"line\\nbreak\"}"},
      {"audio-level", 0.42},
      {"transcription-complete", "quotes \" ' ` and </script> and \u00fc\u2028 end"},
  };
  run_steps([&] {
    auto settings = open(window("settings"));
    auto history = open(window("history"));
    ASSERT_TRUE(settings && history);
    for (auto* page : {settings.get(), history.get()}) {
      ASSERT_TRUE(wait_page(*page));
      page->evaluate_script(R"JS((() => {
        const bridge = window.__QUILLMERE__;
        let count = 0;
        for (const name of ['recording-state-changed', 'audio-level', 'transcription-complete']) {
          bridge.listen(name, (e) => bridge.invoke('report',
              { kind: 'event', label: bridge.label, n: count++, event: e.event, payload: e.payload }));
        }
        bridge.listen('dropped', () => bridge.invoke('report', { kind: 'dropped-heard' }))
            .then((unlisten) => { unlisten(); bridge.invoke('report', { kind: 'unlistened', label: bridge.label }); });
      })())JS");
      const std::string label = page->label();
      ASSERT_TRUE(commands_.wait_report(
          [&](const json& r) { return r.value("kind", "") == "unlistened" && r["label"] == label; }));
    }

    for (std::size_t i = 0; i < cases.size(); ++i) {
      framework_->emit(cases[i].event, cases[i].payload);  // from this (non-main) thread
      for (const std::string label : {"settings", "history"}) {
        auto heard = commands_.wait_report(
            [&](const json& r) { return r.value("kind", "") == "event" && r["label"] == label && r["n"] == i; });
        ASSERT_TRUE(heard) << label << " missed event " << i;
        EXPECT_EQ((*heard)["event"], cases[i].event);
        EXPECT_EQ((*heard)["payload"], cases[i].payload) << label << " event " << i;
      }
    }
    framework_->emit("dropped", nullptr);
    EXPECT_FALSE(commands_.wait_report([](const json& r) { return r.value("kind", "") == "dropped-heard"; }, 500ms));
  });
}

TEST_F(WebWindowTest, APageClosesItsOwnWindow) {
  run_steps([&] {
    auto settings = open(window("settings"));
    auto history = open(window("history"));
    ASSERT_TRUE(settings && history && wait_page(*settings) && wait_page(*history));
    history->evaluate_script("window.__QUILLMERE__.invoke('plugin:window|close')");
    EXPECT_TRUE(eventually([&] { return framework_->get_window("history") == nullptr; }));
    EXPECT_EQ(framework_->get_window("settings"), settings);
    EXPECT_EQ(settings->is_visible(), true);
  });
  for (const auto& call : commands_.calls()) EXPECT_NE(call.name, "plugin:window|close");
}

TEST_F(WebWindowTest, ALabelIsCreatedOnce) {
  run_steps([&] {
    WindowBuilder settings = window("settings");
    settings.title = "Quillmere Settings";
    auto first = framework_->create_window(settings);
    ASSERT_TRUE(first) << first.error();
    auto second = framework_->create_window(settings);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a window with label 'settings' already exists");
    EXPECT_EQ(framework_->get_window("settings"), *first);
    EXPECT_EQ(framework_->get_window("history"), nullptr);

    // Two threads opening the same missing window: one builds it, the other is refused.
    std::atomic<int> built = 0;
    {
      std::vector<std::jthread> openers;
      for (int i = 0; i < 2; ++i) {
        openers.emplace_back([&] {
          if (framework_->create_window(window("history"))) ++built;
        });
      }
    }
    EXPECT_EQ(built, 1);
    // Polled: the window may not be mapped yet, and xdotool gives up when a window it walks past
    // goes away meanwhile.
    EXPECT_TRUE(eventually([] {
      return shell("xdotool search --onlyvisible --name '^Quillmere Settings$' 2>/dev/null | wc -l") == "1";
    })) << "not exactly one settings window on screen";
  });
}

TEST_F(WebWindowTest, WindowsShareOneWebProcess) {
  const std::set<std::string> before = web_processes();  // those of earlier tests may linger
  run_steps([&] {
    for (const std::string label : {"settings", "history"}) {
      auto page = open(window(label));
      ASSERT_TRUE(page && wait_page(*page));
    }
    // Also when the window the others were related to is gone.
    ASSERT_TRUE(framework_->get_window("settings")->close());
    auto update = open(window("update"));
    ASSERT_TRUE(update && wait_page(*update));
    std::set<std::string> started;
    std::ranges::set_difference(web_processes(), before, std::inserter(started, started.end()));
    EXPECT_EQ(started.size(), 1u) << "each web process costs well over 100 MB";
  });
}

TEST_F(WebWindowTest, APageCannotNavigateAwayFromTheEmbeddedPage) {
  run_steps([&] {
    auto settings = open(window("settings"));
    ASSERT_TRUE(settings && wait_page(*settings));
    settings->evaluate_script("location.href = 'about:blank'");
    std::this_thread::sleep_for(1s);
    settings->evaluate_script("window.__QUILLMERE__.invoke('report', {kind: 'still-here', href: location.href})");
    auto still = commands_.wait_report([](const json& r) { return r.value("kind", "") == "still-here"; }, 5s);
    ASSERT_TRUE(still) << "the page (and its bridge) went away";
    EXPECT_EQ((*still)["href"], "quillmere://localhost/index.html#settings");
  });
}

TEST_F(WebWindowTest, PageFilesAreServedWithTheirTypes) {
  run_steps([&] {
    auto settings = open(window("settings"));
    ASSERT_TRUE(settings && wait_page(*settings));
    settings->evaluate_script(R"JS((async () => {
      const out = {};
      for (const path of ['/index.html', '/assets/placeholder.css', '/favicon.svg', '/missing.js']) {
        const response = await fetch(path);
        out[path] = { status: response.status, type: response.headers.get('content-type'),
                      length: (await response.text()).length };
      }
      window.__QUILLMERE__.invoke('report', { kind: 'fetched', out });
    })())JS");
    auto fetched = commands_.wait_report([](const json& r) { return r.value("kind", "") == "fetched"; });
    ASSERT_TRUE(fetched);
    const json& out = (*fetched)["out"];
    const auto page_dir = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "web/placeholder";
    struct Case {
      std::string path;
      std::string type;
    };
    for (const Case& c : std::vector<Case>{{"/index.html", "text/html; charset=utf-8"},
                                           {"/assets/placeholder.css", "text/css; charset=utf-8"},
                                           {"/favicon.svg", "image/svg+xml"}}) {
      EXPECT_EQ(out[c.path]["status"], 200) << c.path;
      EXPECT_EQ(out[c.path]["type"], c.type) << c.path;
      EXPECT_EQ(out[c.path]["length"], std::filesystem::file_size(page_dir / c.path.substr(1))) << c.path;
    }
    EXPECT_EQ(out["/missing.js"]["status"], 404);
  });
}

TEST_F(WebWindowTest, PrimaryMonitorIsTheScreen) {
  run_steps([&] {
    auto monitor = framework_->primary_monitor();
    ASSERT_TRUE(monitor) << monitor.error();
    ASSERT_TRUE(monitor->has_value());
    const std::string screen = shell("xdpyinfo | awk '/dimensions:/ {print $2}'");
    EXPECT_EQ(std::to_string((*monitor)->width) + "x" + std::to_string((*monitor)->height), screen);
    EXPECT_EQ((*monitor)->scale_factor, 1.0);
  });
  EXPECT_FALSE(framework_->web_context_created()) << "asking for the monitor needs no web context";
}

TEST_F(WebWindowTest, WindowShowsThePage) {
  run_steps([&] {
    auto settings = open(window("settings"));
    ASSERT_TRUE(settings && wait_page(*settings));
    std::this_thread::sleep_for(500ms);  // let the first frame reach the screen
    const char* env_dir = std::getenv("QM_ENV_DIR");
    const auto shot = std::filesystem::path(env_dir ? env_dir : ::testing::TempDir()) / "settings.png";
    const std::string id = std::to_string(xid(*settings));
    ASSERT_EQ(shell("import -window " + id + " " + shot.string() + " && echo ok"), "ok");
    // The placeholder's background, away from the text.
    EXPECT_EQ(shell("convert " + shot.string() + " -format '%[hex:p{480,380}]' info:"), "1F3A5F");
  });
}

// A task that outlives the loop can hold the last handle, as the tray animation of a recording
// quit midway does; letting it go on that thread must not take the process down.
TEST_F(WebWindowTest, LastReferenceDroppedOffTheMainThreadEndsQuietly) {
  run_steps([&] {
    auto indicator = open(window("indicator"));
    ASSERT_TRUE(indicator && wait_page(*indicator));
    ASSERT_TRUE(indicator->hide());  // it is left alive for the rest of the process
  });
  ASSERT_EQ(framework_.use_count(), 1);
  std::thread([last = std::move(framework_)]() mutable { last.reset(); }).join();
}

}  // namespace
}  // namespace quillmere::test
