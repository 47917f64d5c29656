/*
 * Performs HTTP requests over libcurl and classifies addresses before they are used.
 * HttpSession::perform collects the body in memory and stream hands it on piece by piece; both
 * fill a Transfer and pass it to run, which sets every option, blocks until the transfer ends and
 * turns failures into exceptions. During that time libcurl calls the callbacks here, which share
 * the Transfer for size limit, cancelling, headers and body. The session keeps its curl handle
 * between requests, so connections can be reused. An HTTP error status is an ordinary result
 * except in http_request_checked.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

HttpStatusError::HttpStatusError(long s, std::string b)
    : std::runtime_error("HTTP " + std::to_string(s)), status(s), body(std::move(b)) {}

// The sockets of the connections that libcurl keeps open for this session
// between requests (tracked on Linux only: they serve acknowledge_now below).
struct HttpSession::Connections {
    // Filled by opened_socket_cb and emptied by close_socket_cb, so it holds just the descriptors
    // that are open now.
    std::vector<curl_socket_t> sockets;
};

namespace {

void global_init() {
    // curl_global_init must run once before other libcurl use; call_once makes sessions created at
    // the same time on several threads wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one request, reachable from each callback through its userdata pointer. It owns
// nothing: the request, response and functions must outlive run. Either resp or on_data is set,
// and that decides where write_cb puts the body.
struct Transfer {
    CURL* curl = nullptr;
    const HttpRequest* req = nullptr;
    HttpResponse* resp = nullptr;  // for perform: the body is collected here
    std::map<std::string, std::string>* headers = nullptr;  // the answer's header lines
    const std::function<bool(const char*, size_t)>* on_data = nullptr;
    const std::function<void(long, long long)>* on_start = nullptr;
    HttpSession::Connections* connections = nullptr;
    bool started = false;
    bool consumer_stopped = false;
    long long received = 0;  // body bytes so far
    bool too_large = false;

    // Counts a piece of the body against the request's limit.
    bool accept(size_t n) {
        received += static_cast<long long>(n);
        // A max_body of 0 or less means no limit. Counting the bytes that arrive also catches an
        // answer that announced no length, which CURLOPT_MAXFILESIZE_LARGE cannot refuse in
        // advance.
        if (req->max_body > 0 && received > req->max_body) {
            too_large = true;
            return false;
        }
        return true;
    }

    // Reports status and length once, ahead of the first piece of body. The length is -1 when the
    // server did not announce one.
    void start() {
        if (started) return;
        started = true;
        if (on_start && *on_start) {
            long status = 0;
            curl_off_t len = -1;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            (*on_start)(status, len < 0 ? -1 : static_cast<long long>(len));
        }
    }
};

size_t write_cb(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * nmemb;
    // Returning fewer bytes than were offered makes libcurl abort. The check comes first, so the
    // piece that crosses the limit never reaches the consumer or the collected body.
    if (!t->accept(n)) return 0;
    if (t->on_data) {
        t->start();
        if (!(*t->on_data)(ptr, n)) {
            // Tells run that the consumer ended the transfer, since libcurl itself reports just a
            // write error.
            t->consumer_stopped = true;
            return 0;
        }
        return n;
    }
    t->resp->body.append(ptr, n);
    return n;
}

#if defined(__linux__) && defined(TCP_QUICKACK)
int opened_socket_cb(void* clientp, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<HttpSession::Connections*>(clientp)->sockets.push_back(fd);
    return CURL_SOCKOPT_OK;
}

int close_socket_cb(void* clientp, curl_socket_t fd) {
    auto& sockets = static_cast<HttpSession::Connections*>(clientp)->sockets;
    // Removed before closing, because the system may give the same number to another socket as
    // soon as it is free. With this callback set, libcurl leaves the closing to it.
    std::erase(sockets, fd);
    return close(fd);
}
#endif

// Acknowledges what has arrived at once instead of after the delayed-ACK timer.
// A server that sends its header and its body in two writes without TCP_NODELAY
// holds back a body smaller than one segment until the header is acknowledged;
// on a connection that is reused for request after request the receiver delays
// that acknowledgement by up to 40 ms, which would dominate every small download.
// Called at the end of each header block; the session has one or a few open
// connections, and on an idle one the call changes nothing.
void acknowledge_now(const HttpSession::Connections* connections) {
#if defined(__linux__) && defined(TCP_QUICKACK)
    const int one = 1;
    // Linux does not keep quick-ACK mode on permanently, so it is requested again at each header
    // block.
    for (const curl_socket_t s : connections->sockets) setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)connections;
#endif
}

size_t header_cb(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * nitems;
    // A header block ends with an empty line, which arrives as "\r\n" or "\n".
    if (n <= 2 && (n == 0 || buffer[0] == '\r' || buffer[0] == '\n')) {
        // End of a header block: the body follows.
        acknowledge_now(t->connections);
        return n;
    }
    if (!t->headers) return n;
    std::string line(buffer, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->headers->clear();  // a new answer after a redirect
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    // Names are stored in lower case, so look them up that way: "Content-Type: text/html\r\n" is
    // kept as "content-type" with the value "text/html". When a name is repeated, the last line
    // wins.
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    (*t->headers)[name] = value;
    return n;
}

int progress_cb(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userdata);
    // The flag is atomic, so another thread may set it. libcurl polls this callback during the
    // transfer, also while no data arrives, and a non-zero result aborts it.
    if (t->req->cancel && t->req->cancel->load()) {
        t->consumer_stopped = true;
        return 1;
    }
    return 0;
}

std::string no_proxy_list() {
    std::string list = "127.0.0.1,localhost,::1";
    // Setting CURLOPT_NOPROXY makes libcurl ignore these variables, so their content is appended
    // here. The first non-empty one is used, with the lower-case name preferred.
    for (const char* var : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(var); v && *v) {
            list += ",";
            list += v;
            break;
        }
    }
    return list;
}

// Only `s` is lowered, so the prefix must be given in lower case.
bool starts_with_nocase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

std::string limit_text(long long bytes) {
    // 5242880 gives "5 MB", while 1500000 is no whole multiple and gives "1500000 bytes".
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes) + " bytes";
}

void run(CURL* curl, const HttpRequest& req, Transfer& t, curl_slist** headers_out) {
    // The network policy: http and https only, also after redirects; at most
    // MAX_REDIRECTS of them and none from https to http; a size limit per kind of
    // answer; a transfer that crawls is given up.
    if (!is_http_url(req.url)) throw UrlRefused("address refused: only http:// and https:// are fetched");
    const bool https = starts_with_nocase(req.url, "https://");
    // Clears the options left by the previous request but keeps open connections, so each option
    // has to be set again below.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An http address may be redirected to https, but one that began as https may not fall back to
    // http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    // Keeps libcurl from using signals for timeouts, which would not work with requests on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, req.timeout_s);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, req.connect_timeout_s);
    if (req.low_speed_time_s > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT_BPS);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, req.low_speed_time_s);
    }
    if (req.max_body > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
    // Built at the first request and kept for the process, so later changes to the environment
    // have no effect.
    static const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (req.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        // Replaces only the method word. For a PUT with a body, the POSTFIELDS below makes libcurl
        // send it as it would a POST, under the name PUT.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.has_body || !req.body.empty() || req.method == "POST") {
        // libcurl does not copy this data, so req.body must stay unchanged until the transfer
        // ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
    // libcurl would otherwise announce "Expect: 100-continue" for larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    *headers_out = headers;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
#if defined(__linux__) && defined(TCP_QUICKACK)
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, opened_socket_cb);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, t.connections);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, close_socket_cb);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, t.connections);
#endif
    // Progress calls are switched on only when there is a cancel flag to poll.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, req.cancel ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, req.receive_buffer > 0 ? req.receive_buffer : 64L * 1024L);

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = curl_easy_perform(curl);
    // errbuf lives on this stack frame while the handle lives on, so the pointer is withdrawn
    // before returning.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    *headers_out = nullptr;
    if (rc != CURLE_OK) {
        // The flags are tested before the curl codes: a stop by the consumer and an exceeded limit
        // both surface as the same write error, and only the flags tell them apart.
        if (t.consumer_stopped) throw TransferAborted("transfer stopped");
        if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            throw ResponseTooLarge("answer larger than " + limit_text(req.max_body));
        // The first address has already passed is_http_url, so the refused protocol belongs to a
        // redirect.
        if (rc == CURLE_UNSUPPORTED_PROTOCOL)
            throw UrlRefused("redirect refused: only http:// and https:// are followed, never from https to http");
        if (rc == CURLE_TOO_MANY_REDIRECTS)
            throw UrlRefused("more than " + std::to_string(MAX_REDIRECTS) + " redirects");
        std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw TransportError(msg);
    }
}

}  // namespace

HttpSession::HttpSession() : _connections(std::make_unique<Connections>()) {
    global_init();
    _curl = curl_easy_init();
}

// Cleanup closes the kept connections and may call close_socket_cb, which needs _connections.
// Members are destroyed only after this body, so the list still exists then.
HttpSession::~HttpSession() { curl_easy_cleanup(static_cast<CURL*>(_curl)); }

HttpResponse HttpSession::perform(const HttpRequest& req) {
    HttpResponse resp;
    Transfer t;
    t.curl = static_cast<CURL*>(_curl);
    t.req = &req;
    t.resp = &resp;
    t.headers = &resp.headers;
    t.connections = _connections.get();
    curl_slist* headers = nullptr;
    run(t.curl, req, t, &headers);
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &resp.status);
    // Reached only on success; when run throws, the headers of the previous request stay in place.
    _last_headers = resp.headers;
    return resp;
}

long HttpSession::stream(const HttpRequest& req, const std::function<bool(const char*, size_t)>& on_data,
                         const std::function<void(long, long long)>& on_start) {
    Transfer t;
    t.curl = static_cast<CURL*>(_curl);
    t.req = &req;
    _last_headers.clear();
    t.headers = &_last_headers;
    t.on_data = &on_data;
    t.on_start = &on_start;
    t.connections = _connections.get();
    curl_slist* headers = nullptr;
    run(t.curl, req, t, &headers);
    // An answer without a body never reaches write_cb, so on_start is called here. After a body,
    // this does nothing.
    t.start();
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

HttpResponse http_request(const HttpRequest& req) {
    // The session ends with the call, so its connection is not reused; use one HttpSession for a
    // series of requests.
    HttpSession s;
    return s.perform(req);
}

HttpResponse http_request_checked(const HttpRequest& req) {
    HttpResponse r = http_request(req);
    if (r.status >= 400 && r.status <= 599) throw HttpStatusError(r.status, r.body);
    return r;
}

bool is_http_url(const std::string& url) {
    return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

InsecureProxyUrl::InsecureProxyUrl() : UrlRefused(PROXY_MUST_BE_HTTPS) {}

bool is_secure_url(const std::string& url) {
    if (starts_with_nocase(url, "https://")) return true;
    // Plain http is accepted only for this machine itself, where the traffic does not cross a
    // network.
    return starts_with_nocase(url, "http://") && is_loopback_url(url);
}

void require_secure_proxy_url(const std::string& url) {
    if (!is_secure_url(url)) throw InsecureProxyUrl();
}

bool is_loopback_url(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    std::string authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 host contains colons itself, so it is cut at the bracket and not at the port's
        // colon.
        host = authority.substr(0, authority.find(']') + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (auto& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8, written as four decimal parts.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 2;  // "127" and what follows its dot
    for (size_t i = 4; i < host.size(); ++i) {
        if (host[i] == '.') ++parts;
        else if (!std::isdigit(static_cast<unsigned char>(host[i]))) return false;
    }
    return parts == 4 && host.size() > 4 && host.back() != '.' && host.find("..") == std::string::npos;
}

std::string path_segment(const std::string& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        // A lone "." or ".." is encoded because it would otherwise act as a path step. "a b/c"
        // becomes "a%20b%2Fc", so an id cannot add a segment. Bytes are encoded singly, so a UTF-8
        // character outside ASCII yields several escapes.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && id != "." && id != "..")) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
