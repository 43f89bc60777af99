/*
 * Creates a libpulse threaded main loop and context, connects, and blocks under the loop lock
 * until the context's state callback reports ready or failed.
 */
#include "platform/linux/pulse/pulse_connection.hpp"

namespace quillmere {

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseConnection::connect() {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return std::unexpected("cannot create the audio main loop");
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quillmere");
  if (!context) {
    pa_threaded_mainloop_free(loop);
    return std::unexpected("cannot create the audio server context");
  }
  std::shared_ptr<PulseConnection> connection(new PulseConnection(loop, context));
  // Set before connecting so that every state change signals the loop and wakes the wait below.
  // The raw pointer stays valid because the destructor clears the callback first.
  pa_context_set_state_callback(context, &PulseConnection::on_context_state, connection.get());
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return std::unexpected("cannot connect to the audio server: " + connection->error());
  }
  if (pa_threaded_mainloop_start(loop) < 0) return std::unexpected("cannot start the audio main loop");

  // Needed by wait(), which releases the lock while it sleeps so the loop thread can run
  // callbacks.
  const auto held = connection->lock();
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) return connection;
    if (!PA_CONTEXT_IS_GOOD(state))
      return std::unexpected("cannot connect to the audio server: " + connection->error());
    connection->wait();
  }
}

PulseConnection::~PulseConnection() {
  {
    const auto held = lock();
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(loop_);  // no-op when it never started
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

// Wakes whichever thread waits on the loop, finish() callers included, when the context connects,
// fails or drops.
void PulseConnection::on_context_state(pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }

bool PulseConnection::finish(pa_operation* operation) const {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
  pa_operation_unref(operation);
  return true;
}

bool PulseConnection::connected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseConnection::error() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace quillmere
