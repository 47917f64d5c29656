#pragma once
// While a LeakCheckPause lives, LeakSanitizer (sanitizer build) forgets what the
// calling thread allocates; elsewhere it does nothing.
//
// Only for the tests that throw through Qt's event delivery on purpose, to show
// that the application's failure hook keeps the window usable. Qt's libraries are
// built without exception cleanup, so the event an exception crosses is never
// destroyed, and the pointing device keeps that click's state: a few hundred
// bytes inside Qt per failure, which our code can neither free nor avoid.
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
struct LeakCheckPause {
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};
#else
struct LeakCheckPause {
    // User-provided, so that a pause that does nothing is still a used variable.
    LeakCheckPause() {}
    ~LeakCheckPause() {}
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};
#endif
