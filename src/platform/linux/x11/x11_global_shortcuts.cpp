/*
 * Runs all the X work for shortcuts on one thread that owns the connection. Public calls are
 * wrapped as jobs and queued under jobs_mutex_, and an eventfd wakes the thread. serve()
 * alternates between running jobs, dispatching X events and blocking in poll on both descriptors.
 * handle() matches key events against registrations_ and collects their handlers, which deliver()
 * calls only after the map walk ends, so a handler may change the registrations. A mapping change
 * rereads the modifier bits and key names and moves only the grabs that changed.
 */
#include "platform/linux/x11/x11_global_shortcuts.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <future>

#include <X11/XKBlib.h>
#include <spdlog/spdlog.h>

namespace quillmere {
namespace {

// The lock modifiers a grab must also cover, or the shortcut dies while Num Lock is on.
std::array<unsigned, 4> lock_variants(unsigned num_lock) { return {0u, LockMask, num_lock, num_lock | LockMask}; }

}  // namespace

// Opens a connection of its own. On failure the message names the DISPLAY value, which is empty
// when DISPLAY is unset.
std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the X display '") + (name ? name : "") + "'");
  }
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(display));
}

// trap_ is built from display_ in the member list, before any request is sent; thread_ starts in
// the body, once every member it reads exists.
X11GlobalShortcuts::X11GlobalShortcuts(Display* display)
    : display_(display),
      trap_(display),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      bits_(read_modifier_bits(display)),
      key_names_(read_key_names(display)) {
  Bool detectable = False;
  // Without detectable auto-repeat, a held key sends repeated release and press pairs, so each
  // repeat reaches the handlers as a fresh press; the pressed flag cannot filter those.
  XkbSetDetectableAutoRepeat(display_, True, &detectable);
  if (!detectable) spdlog::warn("X server cannot report auto-repeat; a held shortcut repeats its press");
  thread_ = std::thread([this] { serve(); });
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  // Grabs are released on the shortcut thread, which owns the connection. Clearing serving_ there
  // makes serve() stop after this job, so join() returns.
  on_shortcut_thread([this] {
    for (auto& [accelerator, registration] : registrations_) release(registration.grab);
    serving_ = false;
  });
  thread_.join();
  XCloseDisplay(display_);
  ::close(wake_fd_);
}

template <class Job>
auto X11GlobalShortcuts::on_shortcut_thread(Job job) -> decltype(job()) {
  // A call made on the shortcut thread, as from a handler, runs at once; queuing it would leave
  // the thread waiting on itself.
  if (std::this_thread::get_id() == thread_.get_id()) return job();
  // The packaged task carries back the result or any exception, and get() rethrows it on the
  // calling thread. The callers' lambdas capture by reference, which holds because this call
  // blocks until the job has run.
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto result = task.get_future();
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.emplace_back(std::move(task));
  }
  // Writing 1 makes the eventfd readable and wakes poll(). Wakes add up in its counter, so a write
  // made before the thread reaches poll is not lost.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  return result.get();
}

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(const Accelerator& accelerator,
                                                                       ShortcutHandler handler) {
  return on_shortcut_thread([&]() -> std::expected<void, std::string> {
    // Registering the same accelerator twice fails without touching the existing grab.
    if (registrations_.contains(accelerator))
      return std::unexpected(accelerator.to_string() + " is already registered");
    const Grab grab = grab_for(accelerator);
    if (auto taken = take(accelerator, grab); !taken) return taken;
    // The handler is held by shared_ptr so that a delivery keeps it alive even when the handler
    // unregisters its own shortcut while it runs.
    registrations_.emplace(accelerator,
                           Registration{std::make_shared<const ShortcutHandler>(std::move(handler)), grab});
    return {};
  });
}

std::expected<void, std::string> X11GlobalShortcuts::unregister(const Accelerator& accelerator) {
  return on_shortcut_thread([&]() -> std::expected<void, std::string> {
    auto found = registrations_.find(accelerator);
    if (found == registrations_.end()) return std::unexpected(accelerator.to_string() + " is not registered");
    // The grab is released before the entry goes.
    release(found->second.grab);
    registrations_.erase(found);
    return {};
  });
}

bool X11GlobalShortcuts::is_registered(const Accelerator& accelerator) {
  return on_shortcut_thread([&] { return registrations_.contains(accelerator); });
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_all() {
  return on_shortcut_thread([&]() -> std::expected<void, std::string> {
    for (auto& [accelerator, registration] : registrations_) release(registration.grab);
    registrations_.clear();
    return {};
  });
}

// The key code comes from the key's US position when the keyboard has it, else from its keysym.
// num_lock is stored in the grab so that a later release undoes the same variants even after the
// modifier map changes.
X11GlobalShortcuts::Grab X11GlobalShortcuts::grab_for(const Accelerator& accelerator) const {
  return {keycode_of(display_, key_names_, accelerator), bits_.mask_of(accelerator), bits_.num_lock};
}

std::expected<void, std::string> X11GlobalShortcuts::take(const Accelerator& accelerator, const Grab& grab) {
  if (grab.keycode == 0) return std::unexpected("no key of this keyboard produces '" + accelerator.key + "'");
  // Grabs the key on the root of every screen in all four lock variants. These requests are only
  // queued; the sync below learns whether any of them failed.
  for (int screen = 0; screen < ScreenCount(display_); ++screen)
    for (unsigned locks : lock_variants(grab.num_lock))
      XGrabKey(display_, grab.keycode, grab.mask | locks, RootWindow(display_, screen), False, GrabModeAsync,
               GrabModeAsync);
  const unsigned char error = trap_.sync();
  if (error == Success) return {};
  release(grab);  // a variant that did go through must not stay behind
  // BadAccess is the server's answer when another client already grabs the same key and modifiers.
  if (error == BadAccess) return std::unexpected(accelerator.to_string() + " is already taken by another application");
  return std::unexpected("the X server refused to grab " + accelerator.to_string() + " (X error " +
                         std::to_string(error) + ")");
}

void X11GlobalShortcuts::release(const Grab& grab) {
  // Key code 0 marks a grab that was never taken or was lost in grab_again, so there is nothing to
  // undo. Errors from the ungrab are synced and dropped.
  if (grab.keycode == 0) return;
  for (int screen = 0; screen < ScreenCount(display_); ++screen)
    for (unsigned locks : lock_variants(grab.num_lock))
      XUngrabKey(display_, grab.keycode, grab.mask | locks, RootWindow(display_, screen));
  trap_.sync();
}

void X11GlobalShortcuts::serve() {
  // Each round runs the queued jobs, drains queued X events, then sleeps in poll until the X
  // socket or the eventfd is readable. The eventfd read empties its counter; being non-blocking,
  // it returns at once when the wake came from X.
  while (serving_) {
    run_jobs();
    // XPending also flushes the requests the jobs queued, so the server sees them before the
    // thread sleeps.
    while (serving_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (!serving_) break;
    std::array<pollfd, 2> watched{{{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
    ::poll(watched.data(), watched.size(), -1);
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(wake_fd_, &count, sizeof count);
  }
}

void X11GlobalShortcuts::run_jobs() {
  std::vector<std::move_only_function<void()>> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    // The queue is swapped out under the lock and run without it, so other threads can queue jobs
    // meanwhile; those wait for the next round.
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
}

void X11GlobalShortcuts::handle(XEvent& event) {
  std::vector<Delivery> deliveries;
  if (event.type == KeyPress) {
    // Only the significant modifier bits are compared, so lock bits in the state do not break a
    // match. A registration that is already pressed is skipped, which filters repeats when
    // auto-repeat is detectable.
    const unsigned mask = event.xkey.state & bits_.significant();
    for (auto& [accelerator, registration] : registrations_) {
      if (registration.grab.keycode != event.xkey.keycode || registration.grab.mask != mask || registration.pressed)
        continue;
      registration.pressed = true;
      deliveries.emplace_back(accelerator, registration.handler);
    }
    deliver(deliveries, ShortcutState::Pressed);
  } else if (event.type == KeyRelease) {
    for (auto& [accelerator, registration] : registrations_) {
      // Releases match on key code alone, because the user may lift the modifiers before the key.
      // The pressed flag pairs each release with one earlier press.
      if (registration.grab.keycode != event.xkey.keycode || !registration.pressed) continue;
      registration.pressed = false;
      deliveries.emplace_back(accelerator, registration.handler);
    }
    deliver(deliveries, ShortcutState::Released);
  } else if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
    XRefreshKeyboardMapping(&event.xmapping);
    grab_again();
  }
}

// Most notices change nothing (Xorg sends one whenever input moves between keyboards, as it does
// after each XTest paste); only a grab that really moved is released and taken again, so that no
// press falls into the gap.
void X11GlobalShortcuts::grab_again() {
  bits_ = read_modifier_bits(display_);
  key_names_ = read_key_names(display_);
  std::vector<Delivery> released;  // a key that moved can no longer report its release
  for (auto& [accelerator, registration] : registrations_) {
    const Grab moved = grab_for(accelerator);
    if (moved == registration.grab) continue;
    release(registration.grab);
    auto taken = take(accelerator, moved);
    if (!taken) spdlog::warn("shortcut {} lost after a keyboard change: {}", accelerator.to_string(), taken.error());
    // A registration held down whose key code changed is released to its handler now, because its
    // KeyRelease would no longer match. If only the mask changed, the same key still reports its
    // release.
    if (registration.pressed && moved.keycode != registration.grab.keycode) {
      registration.pressed = false;
      released.emplace_back(accelerator, registration.handler);
    }
    // A failed take leaves Grab{}, with key code 0, which handle() never matches and release()
    // skips. The registration stays and is tried again at the next mapping change, because Grab{}
    // differs from any real grab.
    registration.grab = taken ? moved : Grab{};
  }
  deliver(released, ShortcutState::Released);
}

void X11GlobalShortcuts::deliver(const std::vector<Delivery>& deliveries, ShortcutState state) {
  // Handlers run one after another on the shortcut thread. A std::exception from one is logged,
  // and the rest still run.
  for (const auto& [accelerator, handler] : deliveries) {
    try {
      (*handler)(accelerator, state);
    } catch (const std::exception& e) {
      spdlog::error("shortcut handler for {} failed: {}", accelerator.to_string(), e.what());
    }
  }
}

}  // namespace quillmere
