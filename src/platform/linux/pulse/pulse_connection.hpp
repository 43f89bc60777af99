#pragma once
// One connection to the PulseAudio server (or PipeWire's Pulse service) with its own threaded
// main loop. Callbacks run on the loop's thread with the loop lock held; every call into
// libpulse from another thread takes that lock first.

#include <expected>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

namespace quillmere {

class PulseConnection {
 public:
  // Connects and waits until the context is ready or has failed.
  static std::expected<std::shared_ptr<PulseConnection>, std::string> connect();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };
  Lock lock() const { return Lock(loop_); }

  pa_context* context() const { return context_; }
  // With the lock held: sleeps until a callback calls signal().
  void wait() const { pa_threaded_mainloop_wait(loop_); }
  // From a callback: wakes wait().
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
  // With the lock held: waits for the operation to finish (or be cancelled when the connection
  // drops) and releases it. False when the operation could not even start.
  bool finish(pa_operation* operation) const;
  bool connected() const;
  // The context's last error as text.
  std::string error() const;

 private:
  PulseConnection(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {}
  static void on_context_state(pa_context* context, void* self);

  pa_threaded_mainloop* loop_;
  pa_context* context_;
};

}  // namespace quillmere
