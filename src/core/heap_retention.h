#pragma once
// How much freed memory the process keeps for itself. The programs run all day
// with camera frames and downloads of several megabytes passing through many
// short-lived worker threads; glibc's defaults (a heap arena per thread, up to
// eight per core, and an mmap threshold that grows to 32 MiB after the first
// large free) let such buffers settle in arenas that are rarely given back, and
// the resident size creeps up over hours. Large buffers are mapped and unmapped
// on their own instead, and the threads share two arenas.
//
// Call first thing in main(), before any thread starts. No effect elsewhere.
void limit_heap_retention();
