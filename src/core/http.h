#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// No answer at all: no connection, time-out, connection lost, TLS failure.
// The message never holds the request's URL (pre-signed URLs carry credentials).
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer with a status from 400 to 599.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(long status, std::string body);
    long status;
    std::string body;
};

// A streamed transfer ended by its own consumer (callback said stop, or cancel flag).
class TransferAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool has_body = false;        // send `body` (also when empty)
    long timeout_s = 10;          // whole transfer; 0 means no limit
    long connect_timeout_s = 10;
    bool follow_redirects = true;
    long low_speed_time_s = 0;    // abort when under 1 byte/s for this long; 0 = off
    const std::atomic<bool>* cancel = nullptr;  // checked while transferring
    long receive_buffer = 64 * 1024;  // bytes read from the connection at a time (libcurl caps it at 512 KiB)
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// One libcurl easy handle. Successive requests on one session reuse the
// connection. Not for use by two threads at once.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The whole answer, whatever its status. Throws TransportError / TransferAborted.
    HttpResponse perform(const HttpRequest& req);

    // Streams the body into on_data (return false to stop: TransferAborted).
    // on_start runs once before the first byte (or at the end for an empty body)
    // with the status and the Content-Length (-1 when unknown). Returns the status.
    long stream(const HttpRequest& req, const std::function<bool(const char*, size_t)>& on_data,
                const std::function<void(long status, long long content_length)>& on_start = {});

    struct Connections;

private:
    void* curl_;
    std::unique_ptr<Connections> connections_;
};

// One request on a fresh handle.
HttpResponse http_request(const HttpRequest& req);
// As http_request, but a status from 400 to 599 throws HttpStatusError.
HttpResponse http_request_checked(const HttpRequest& req);

// Percent-encodes an id as one path segment: unreserved characters stay, so
// ordinary ids are sent unchanged; "/", "?", "#", "%", ".." cannot change the path.
std::string path_segment(const std::string& id);
