// cli/sanitizer_options.cpp
//
// The tool's default AddressSanitizer options, linked into sanitizer builds
// only. The leak checker at exit walks every thread's dynamic TLS, the
// blocks glibc allocates for libraries loaded with dlopen; the sanitizer
// runtime of g++ 12 misreads their bounds under Debian 12's glibc and its
// checker crashes ("Tracer caught signal 11") once velkor_geo.so and its
// libraries (libtiff's and PROJ's dependencies keep TLS) are loaded. Not
// tracking __tls_get_addr leaves those blocks out; stacks, static TLS and
// globals are still scanned. ASAN_OPTIONS given at run time still win.
// A reader would get wrong: this only changes how leaks are looked for; a
// pointer kept only in a dlopen'd library's thread_local could now be
// reported as a leak, never hidden.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
