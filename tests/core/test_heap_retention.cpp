// The programs' heap setting: a large buffer freed and allocated again is
// mapped on its own (and given back on free), not left in the heap.
#include "core/heap_retention.h"

#include <QtTest>

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

class TestHeapRetention : public QObject {
    Q_OBJECT
private slots:
    void large_buffers_stay_mapped_after_a_large_free() {
#if !defined(__GLIBC__)
        QSKIP("the setting applies to glibc only");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer allocates with its own allocator");
#else
        limit_heap_retention();
        // glibc's default raises its mmap threshold to the size of a mapped
        // buffer once that buffer is freed; afterwards buffers of up to that size
        // come from the heap and stay there. With the setting they do not.
        void* big = std::malloc(8 << 20);
        QVERIFY(big);
        std::free(big);
        const size_t mapped_before = mallinfo2().hblks;
        void* frame = std::malloc(3 << 20);  // a 1280×720 BGR frame is 2.6 MiB
        QVERIFY(frame);
        const size_t mapped_with_frame = mallinfo2().hblks;
        std::free(frame);
        QCOMPARE(mapped_with_frame, mapped_before + 1);
        QCOMPARE(mallinfo2().hblks, mapped_before);
#endif
    }
};

QTEST_GUILESS_MAIN(TestHeapRetention)
#include "test_heap_retention.moc"
