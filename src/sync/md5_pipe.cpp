#include "sync/md5_pipe.h"

#include <openssl/evp.h>

#include <stdexcept>

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    reset();
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::add(const char* data, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }

void Md5::reset() {
    if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

void Md5::copy_from(const Md5& other) {
    if (EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(ctx_), static_cast<const EVP_MD_CTX*>(other.ctx_)) != 1)
        throw std::runtime_error("MD5 state cannot be copied");
}

QByteArray Md5::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
    reset();
    return QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex();
}

Md5Pipe::Md5Pipe() {
    for (int i = 0; i < BLOCKS; ++i) {
        storage_.push_back(std::make_unique<char[]>(BLOCK_SIZE));
        free_.push_back(storage_.back().get());
    }
    thread_ = std::thread([this] { run(); });
}

Md5Pipe::~Md5Pipe() {
    {
        std::lock_guard lock(mu_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

char* Md5Pipe::take_block() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    char* b = free_.back();
    free_.pop_back();
    return b;
}

void Md5Pipe::hash(char* block, size_t n) {
    {
        std::lock_guard lock(mu_);
        queued_.emplace_back(block, n);
    }
    changed_.notify_all();
}

void Md5Pipe::drain(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
}

void Md5Pipe::add_now(const char* data, size_t n) {
    std::unique_lock lock(mu_);
    drain(lock);
    md5_.add(data, n);
}

void Md5Pipe::reset() {
    std::unique_lock lock(mu_);
    drain(lock);
    md5_.reset();
}

void Md5Pipe::save(Md5& into) {
    std::unique_lock lock(mu_);
    drain(lock);
    into.copy_from(md5_);
}

void Md5Pipe::restore(const Md5& from) {
    std::unique_lock lock(mu_);
    drain(lock);
    md5_.copy_from(from);
}

QByteArray Md5Pipe::hex() {
    std::unique_lock lock(mu_);
    drain(lock);
    return md5_.hex();
}

void Md5Pipe::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || !queued_.empty(); });
        if (queued_.empty()) return;  // ending, and everything is hashed
        const auto [block, n] = queued_.front();
        queued_.pop_front();
        busy_ = true;
        lock.unlock();
        md5_.add(block, n);
        lock.lock();
        busy_ = false;
        free_.push_back(block);
        changed_.notify_all();
    }
}
