#pragma once
// Threads whose owner has let go of them: a stopped worker whose bounded wait ran
// out, a replaced worker, a cancelled load, an update check. retire_thread keeps
// each object until its thread has ended and then deletes it, whether or not its
// owner still exists; join_retired_threads is the quit step that waits for them,
// bounded, before main returns. This is the one place that retires threads.
//
// An ended thread is found by its finished() signal and, because that signal may
// already be on its way while the thread still counts as running when it is
// retired, by a look every SWEEP_MS as long as any retired thread is left.
class QThread;

inline constexpr int RETIRED_SWEEP_MS = 250;

// Takes `thread` (its parent is cleared) and deletes it on the GUI thread once its
// run has ended; at once when it never ran or has ended. The owner must have
// asked it to stop (or cancelled it) before. Null is ignored. GUI thread.
void retire_thread(QThread* thread);
// Retired threads not deleted yet (running, or ended and waiting for the next look).
int retired_thread_count();
// The quit step: waits until every retired thread has ended, at most `timeout_ms`
// for all together, deletes those that ended and prints one line for each one that
// did not ("  Thread did not end before quit: {class}"). Returns how many still run.
// GUI thread.
int join_retired_threads(int timeout_ms);
