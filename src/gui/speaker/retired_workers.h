#pragma once
// Worker threads may still be running when their owner lets go of them (a bounded
// wait ran out, or a newer worker replaced them). retire_worker keeps such an
// object alive until its thread has ended and then deletes it, so a QThread is
// never destroyed while it runs, whether or not its window still exists.
class QThread;

// Deletes the worker once its thread has ended (at once, via deleteLater, when it
// is not running). The worker must have no parent. Null is ignored.
void retire_worker(QThread* worker);
