// Options of the sanitizer builds of the tests.
//
// AddressSanitizer: frames that have returned are kept poisoned for a while, so that a worker
// that calls into a caller's frame after the caller has left (a body handed over by reference)
// is reported instead of reading whatever the stack holds by then.
//
// ThreadSanitizer: the first report ends the process, so that a race found in a forked child
// (which leaves through _Exit, past the sanitizer's exit code) still fails its test. A child
// forked after the interrupt set-up starts a thread of its own (the "ctrl-c" thread) while its
// parent has several, which the sanitizer refuses by default.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:die_after_fork=0"; }
#endif
