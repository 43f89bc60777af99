#include "linux/desktop_session.hpp"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "support/eventually.hpp"

namespace quillmere::test {
namespace {

class GtkThread {
 public:
  GtkThread() {
    std::promise<void> running;
    auto started = running.get_future();
    thread_ = std::thread([this, &running] {
      gtk_init(nullptr, nullptr);
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_idle_add_once([](gpointer promise) { static_cast<std::promise<void>*>(promise)->set_value(); }, &running);
      g_main_loop_run(loop_);
    });
    started.wait();
  }
  ~GtkThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace

::testing::AssertionResult x11_available() {
  if (const char* error = std::getenv("QM_ENV_X11_ERROR"))
    return ::testing::AssertionFailure() << "no virtual desktop: " << error;
  if (!std::getenv("DISPLAY"))
    return ::testing::AssertionFailure() << "DISPLAY is not set: run the tests through scripts/test-env";
  return ::testing::AssertionSuccess();
}

GMainContext* gtk_main_context() {
  static GtkThread gtk;
  return g_main_context_default();
}

void run_on_gtk_thread(std::function<void()> job) {
  std::promise<void> done;
  auto finished = done.get_future();
  struct Call {
    std::function<void()> job;
    std::promise<void>* done;
  } call{std::move(job), &done};
  g_main_context_invoke(
      gtk_main_context(),
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Call*>(data);
        pending->job();
        pending->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  finished.wait();
}

}  // namespace quillmere::test
