#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Limits of the one network policy that every request follows.
constexpr long long JSON_BODY_LIMIT = 32LL * 1024 * 1024;      // JSON answers
constexpr long long PHOTO_BODY_LIMIT = 25LL * 1024 * 1024;     // speaker photos
constexpr long long UPDATE_BODY_LIMIT = 1024LL * 1024 * 1024;  // update archives
constexpr long MAX_REDIRECTS = 5;
constexpr long LOW_SPEED_LIMIT_BPS = 1024;  // a transfer slower than this...
constexpr long LOW_SPEED_TIME_S = 30;       // ...for this long is given up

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

// The body, or the length the server announced for it, is larger than the
// request accepts (HttpRequest::max_body). The message names the limit only.
class ResponseTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The address is not http:// or https://, or a redirect pointed to another
// scheme or from https to http. No byte was sent to the refused address.
class UrlRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The auth proxy's address would carry the account key or a token in the
// clear: http:// to a host other than this computer, or any other scheme.
// Raised before any request is made; the message is PROXY_MUST_BE_HTTPS.
class InsecureProxyUrl : public UrlRefused {
public:
    InsecureProxyUrl();
};
inline constexpr const char* PROXY_MUST_BE_HTTPS = "Proxy-Adresse muss mit https:// beginnen";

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
    // At most MAX_REDIRECTS, only to http/https, never from https to http.
    bool follow_redirects = true;
    // Abort (TransportError) when slower than LOW_SPEED_LIMIT_BPS for this long; 0 = off.
    long low_speed_time_s = LOW_SPEED_TIME_S;
    // Body bytes accepted (perform and stream alike); 0 = no limit. More, or a
    // larger announced Content-Length, ends the transfer with ResponseTooLarge.
    long long max_body = JSON_BODY_LIMIT;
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

    // The whole answer, whatever its status. Throws TransportError, TransferAborted,
    // ResponseTooLarge or UrlRefused.
    HttpResponse perform(const HttpRequest& req);

    // Streams the body into on_data (return false to stop: TransferAborted).
    // on_start runs once before the first byte (or at the end for an empty body)
    // with the status and the Content-Length (-1 when unknown). Returns the status.
    long stream(const HttpRequest& req, const std::function<bool(const char*, size_t)>& on_data,
                const std::function<void(long status, long long content_length)>& on_start = {});

    // The header lines of the latest answer (names in lower case), as far as
    // they have arrived: complete from on_start on, and after the transfer.
    const std::map<std::string, std::string>& last_headers() const { return _last_headers; }

    struct Connections;

private:
    void* _curl;
    std::unique_ptr<Connections> _connections;
    std::map<std::string, std::string> _last_headers;
};

// One request on a fresh handle.
HttpResponse http_request(const HttpRequest& req);
// As http_request, but a status from 400 to 599 throws HttpStatusError.
HttpResponse http_request_checked(const HttpRequest& req);

// True for an address that starts with http:// or https:// (any case).
bool is_http_url(const std::string& url);
// True when the URL's host is this computer (localhost, 127.x.x.x, [::1]).
bool is_loopback_url(const std::string& url);
// True for https://, and for http:// only to this computer (the local stand-in):
// the addresses that may receive a key or a token, or name what the system installs.
bool is_secure_url(const std::string& url);
// Throws InsecureProxyUrl unless is_secure_url.
void require_secure_proxy_url(const std::string& url);

// Percent-encodes an id as one path segment: unreserved characters stay, so
// ordinary ids are sent unchanged; "/", "?", "#", "%", ".." cannot change the path.
std::string path_segment(const std::string& id);
