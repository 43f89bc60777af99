#include "platform/linux/glib/main_thread.hpp"

#include <glib.h>

namespace quillmere {

std::shared_ptr<MainThread> MainThread::create() { return std::shared_ptr<MainThread>(new MainThread()); }

void MainThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;  // `job` is dropped here, outside the lock
    jobs_.push_back(std::move(job));
  }
  // A weak reference: a queue that is gone by the time the loop gets to it has nothing to run.
  auto* self = new std::weak_ptr<MainThread>(weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto queue = static_cast<std::weak_ptr<MainThread>*>(data)->lock()) queue->run_pending();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::weak_ptr<MainThread>*>(data); });
}

void MainThread::run_or_post(std::function<void()> job) {
  if (is_current()) {
    job();
  } else {
    post(std::move(job));
  }
}

void MainThread::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
  }
  for (auto& job : batch) job();
}

void MainThread::set_open(bool open) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = open;
    if (!open) dropped.swap(jobs_);
  }
}

}  // namespace quillmere
