// Options of the ThreadSanitizer build of the tests: the first report ends the process, so that
// a race found in a forked child (which leaves through _Exit, past the sanitizer's exit code)
// still fails its test. A child forked after the interrupt set-up starts a thread of its own
// (the "ctrl-c" thread) while its parent has several, which the sanitizer refuses by default.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:die_after_fork=0"; }
#endif
