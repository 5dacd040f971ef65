// ThreadSanitizer suppressions compiled into every test binary. Debian's libutils is not built
// with ThreadSanitizer, so the atomic reference counts of android::RefBase are invisible to it:
// the last decStrong of an object shared between threads (a binder proxy, a listener held by a
// service) and the destruction it starts look like a race with the other thread's earlier
// decStrong. Only frames of RefBase's own counting are named, so races on the objects' data are
// still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:android::RefBase::decStrong\n"
           "race:android::RefBase::weakref_type::decWeak\n"
           "race:android::RefBase::weakref_type::attemptIncStrong\n";
}
#endif
