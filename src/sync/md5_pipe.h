#pragma once
// The MD5 that a download checks against a plain MD5 entity tag.
//
// Md5 is OpenSSL's (about a tenth faster here than Qt's). Md5Pipe computes it on
// a thread of its own, fed with blocks that the download has already written to
// its file: receiving and hashing overlap, so a checked download runs at the
// speed of the slower of the two instead of at the sum of both. The blocks form
// a bounded ring (BLOCKS x BLOCK_SIZE bytes): a download that receives faster
// than it hashes waits for a free block, so memory does not grow with the file.
#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void add(const char* data, size_t n);
    void reset();
    // Takes over the state of `other` (what it has hashed so far).
    void copy_from(const Md5& other);
    // The digest as 32 lower-case hex digits; the state is reset afterwards.
    QByteArray hex();

private:
    void* _ctx;  // EVP_MD_CTX
};

class Md5Pipe {
public:
    static constexpr size_t BLOCK_SIZE = 1024 * 1024;
    static constexpr int BLOCKS = 4;

    Md5Pipe();
    // Waits for the thread (after what was handed over is hashed).
    ~Md5Pipe();
    Md5Pipe(const Md5Pipe&) = delete;
    Md5Pipe& operator=(const Md5Pipe&) = delete;

    // A block to fill (BLOCK_SIZE bytes); waits while every block is still queued.
    char* take_block();
    // Hands over the first `n` bytes of a block from take_block, to be hashed
    // after those handed over before it. The block returns to the ring afterwards.
    void hash(char* block, size_t n);
    // Hashes bytes in place, on the calling thread, after everything handed over
    // so far (for a beginning read back from disk before the transfer starts).
    void add_now(const char* data, size_t n);
    // Forgets what was hashed (and waits until nothing is queued).
    void reset();
    // The state after everything handed over so far (waits until it is hashed).
    void save(Md5& into);
    // Continues from `from` instead of what was hashed (waits until nothing is queued).
    void restore(const Md5& from);
    // The digest of everything handed over (waits until it is hashed).
    QByteArray hex();

private:
    void run();
    void drain(std::unique_lock<std::mutex>& lock);

    Md5 _md5;
    std::vector<std::unique_ptr<char[]>> _storage;
    std::mutex _mu;
    std::condition_variable _changed;
    std::vector<char*> _free;
    std::deque<std::pair<char*, size_t>> _queued;
    bool _busy = false;  // the thread is hashing a block it has taken off the queue
    bool _ending = false;
    std::thread _thread;
};
