/*
 * Hashes blocks in order on a worker thread while the caller fills others. A block goes from the
 * free list through take_block to the caller, through hash into the queue, and back once run has
 * hashed it. One mutex guards both lists and the flags. The worker uses the digest state outside
 * that mutex, so the other methods call drain before they touch it.
 */
#include "sync/md5_pipe.h"

#include <openssl/evp.h>

#include <stdexcept>

Md5::Md5() : _ctx(EVP_MD_CTX_new()) {
    if (!_ctx) throw std::bad_alloc();
    reset();
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_ctx)); }

void Md5::add(const char* data, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(_ctx), data, n); }

void Md5::reset() {
    if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(_ctx), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

void Md5::copy_from(const Md5& other) {
    if (EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(_ctx), static_cast<const EVP_MD_CTX*>(other._ctx)) != 1)
        throw std::runtime_error("MD5 state cannot be copied");
}

QByteArray Md5::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(_ctx), digest, &len);
    // A finalised context takes no more data until it is initialised again.
    reset();
    return QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex();
}

Md5Pipe::Md5Pipe() {
    for (int i = 0; i < BLOCKS; ++i) {
        _storage.push_back(std::make_unique<char[]>(BLOCK_SIZE));
        _free.push_back(_storage.back().get());
    }
    // Started last, when the blocks the thread will hand around are in place.
    _thread = std::thread([this] { run(); });
}

Md5Pipe::~Md5Pipe() {
    {
        std::lock_guard lock(_mu);
        _ending = true;
    }
    // The condition variable serves both the worker and callers waiting for a block or for the
    // queue to empty, so all are woken.
    _changed.notify_all();
    _thread.join();
}

char* Md5Pipe::take_block() {
    std::unique_lock lock(_mu);
    _changed.wait(lock, [&] { return !_free.empty(); });
    char* b = _free.back();
    _free.pop_back();
    return b;
}

void Md5Pipe::hash(char* block, size_t n) {
    {
        std::lock_guard lock(_mu);
        _queued.emplace_back(block, n);
    }
    _changed.notify_all();
}

void Md5Pipe::drain(std::unique_lock<std::mutex>& lock) {
    // An empty queue is not enough: the last block may be off the queue and still being hashed.
    // The wait returns with the lock held, which keeps the worker from starting another block.
    _changed.wait(lock, [&] { return _queued.empty() && !_busy; });
}

void Md5Pipe::add_now(const char* data, size_t n) {
    std::unique_lock lock(_mu);
    drain(lock);
    _md5.add(data, n);
}

void Md5Pipe::reset() {
    std::unique_lock lock(_mu);
    drain(lock);
    _md5.reset();
}

void Md5Pipe::save(Md5& into) {
    std::unique_lock lock(_mu);
    drain(lock);
    into.copy_from(_md5);
}

void Md5Pipe::restore(const Md5& from) {
    std::unique_lock lock(_mu);
    drain(lock);
    _md5.copy_from(from);
}

QByteArray Md5Pipe::hex() {
    std::unique_lock lock(_mu);
    drain(lock);
    return _md5.hex();
}

void Md5Pipe::run() {
    std::unique_lock lock(_mu);
    for (;;) {
        _changed.wait(lock, [&] { return _ending || !_queued.empty(); });
        // The queue is tested rather than the flag, so blocks queued before the destructor ran are
        // still hashed.
        if (_queued.empty()) return;  // ending, and everything is hashed
        const auto [block, n] = _queued.front();
        _queued.pop_front();
        _busy = true;
        // Unlocked while hashing, so the caller can queue and take blocks meanwhile; _busy marks
        // the digest state as in use.
        lock.unlock();
        _md5.add(block, n);
        lock.lock();
        _busy = false;
        _free.push_back(block);
        _changed.notify_all();
    }
}
