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
#define ORVI_LEAK_CHECK 1
#endif

struct LeakCheckPause {
    // User-provided also where they do nothing, so that the pause is a used variable.
    LeakCheckPause() {
#ifdef ORVI_LEAK_CHECK
        __lsan_disable();
#endif
    }
    ~LeakCheckPause() {
#ifdef ORVI_LEAK_CHECK
        __lsan_enable();
#endif
    }
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};
