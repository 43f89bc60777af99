#pragma once
// What the desktop tests share: the virtual X display must be there (its absence fails the test
// with the reason the test environment gave), and GTK runs its main loop on a thread of the test
// process, as the main thread does in the program.

#include <glib.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace quillmere::test {

::testing::AssertionResult x11_available();

// Starts GTK on its own thread on first use; the context of its main loop.
GMainContext* gtk_main_context();

// Runs `job` on the GTK thread and waits for it.
void run_on_gtk_thread(std::function<void()> job);

}  // namespace quillmere::test
