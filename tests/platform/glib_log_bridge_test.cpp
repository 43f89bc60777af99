#include <glib.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "platform/linux/glib_log_bridge.hpp"

namespace quillmere {
namespace {

TEST(GlibLogBridge, InfoAndAboveReachOurLoggerAndDebugDoesNot) {
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("glib-test", sink);
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
  install_glib_log_bridge();

  g_message("message %d", 1);
  g_info("info %s", "two");
  g_warning("warning");
  g_critical("critical");
  g_debug("debug is dropped");
  g_log_structured("Test", G_LOG_LEVEL_WARNING, "MESSAGE", "structured %d", 5);

  EXPECT_EQ(lines.str(),
            "info message 1\ninfo info two\nwarning warning\nerror critical\nwarning structured 5\n");
}

}  // namespace
}  // namespace quillmere
