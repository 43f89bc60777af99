// GLib, GTK and WebKit messages reach our logger, from info up.

#include <glib.h>

#include <gtest/gtest.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "platform/linux/glib/glib_log_bridge.hpp"

namespace quillmere {
namespace {

TEST(GlibLogBridge, MessagesFromInfoUpReachTheLogger) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
  spdlog::default_logger()->sinks().push_back(sink);
  install_glib_log_bridge();
  install_glib_log_bridge();  // a second call changes nothing

  g_log("Gtk", G_LOG_LEVEL_WARNING, "cannot find theme %s", "Adwaita-x");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "web process %d started", 42);
  g_log("GLib-GIO", G_LOG_LEVEL_INFO, "settings backend");
  g_log("Gdk", G_LOG_LEVEL_DEBUG, "a debug line");
  g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");

  spdlog::default_logger()->sinks().pop_back();
  EXPECT_EQ(sink->last_formatted(), (std::vector<std::string>{
                                        "warning cannot find theme Adwaita-x",
                                        "info web process 42 started",
                                        "info settings backend",
                                        "error assertion failed",
                                        "warning no domain",
                                    }));
}

}  // namespace
}  // namespace quillmere
