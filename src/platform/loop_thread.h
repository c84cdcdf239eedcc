#pragma once
// Which thread runs the event loop, and the debug check that loop-only calls
// are made on it. A process has one event loop (the toolkit's main context),
// so the first thread that builds an App is the loop's for the rest of the
// process.
//
// Threads: any thread (that is its point). Without NDEBUG the checks abort
// with "<call> called off the event-loop thread"; with it they are empty
// inline functions and cost nothing.

namespace mirva::platform::loop_thread {

#ifdef NDEBUG
inline void adopt(const char* /*call*/) {}
inline void check(const char* /*call*/) {}
#else
// Records the calling thread as the loop's if none is recorded yet; otherwise
// checks, as `check` does, that it is that thread.
void adopt(const char* call);
// Aborts the process, naming `call`, unless the calling thread is the loop's
// (or no loop thread has been recorded yet).
void check(const char* call);
#endif

}  // namespace mirva::platform::loop_thread
