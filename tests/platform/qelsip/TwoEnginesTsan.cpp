// This program runs two SIP engines in one process, so that they call each other; the client runs one.
// liblinphone keeps state for the whole process (strings it builds once and compares on later calls),
// and the two engines' library threads meet on it inside the library, which is not built with
// ThreadSanitizer (seen: one engine answering a call compares a string the other's step built). Such
// reports are dropped in this program alone: the engine of the client and of the other tests' peers, one
// per process, stays checked whole.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:liblinphone.so\n"; }
#endif
