#include "core/http.h"

#include <curl/curl.h>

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
    std::vector<curl_socket_t> sockets;
};

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const HttpRequest* req = nullptr;
    HttpResponse* resp = nullptr;  // for perform: body and headers collected here
    const std::function<bool(const char*, size_t)>* on_data = nullptr;
    const std::function<void(long, long long)>* on_start = nullptr;
    HttpSession::Connections* connections = nullptr;
    bool started = false;
    bool consumer_stopped = false;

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
    if (t->on_data) {
        t->start();
        if (!(*t->on_data)(ptr, n)) {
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
    for (const curl_socket_t s : connections->sockets) setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)connections;
#endif
}

size_t header_cb(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * nitems;
    if (n <= 2 && (n == 0 || buffer[0] == '\r' || buffer[0] == '\n')) {
        // End of a header block: the body follows.
        acknowledge_now(t->connections);
        return n;
    }
    if (!t->resp) return n;
    std::string line(buffer, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->resp->headers.clear();  // a new answer after a redirect
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    t->resp->headers[name] = value;
    return n;
}

int progress_cb(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userdata);
    if (t->req->cancel && t->req->cancel->load()) {
        t->consumer_stopped = true;
        return 1;
    }
    return 0;
}

std::string no_proxy_list() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* var : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(var); v && *v) {
            list += ",";
            list += v;
            break;
        }
    }
    return list;
}

void run(CURL* curl, const HttpRequest& req, Transfer& t, curl_slist** headers_out) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, req.timeout_s);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, req.connect_timeout_s);
    if (req.low_speed_time_s > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, req.low_speed_time_s);
    }
    static const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (req.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.has_body || !req.body.empty() || req.method == "POST") {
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
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, req.cancel ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, req.receive_buffer > 0 ? req.receive_buffer : 64L * 1024L);

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    *headers_out = nullptr;
    if (rc != CURLE_OK) {
        if (t.consumer_stopped) throw TransferAborted("transfer stopped");
        std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw TransportError(msg);
    }
}

}  // namespace

HttpSession::HttpSession() : connections_(std::make_unique<Connections>()) {
    global_init();
    curl_ = curl_easy_init();
}

HttpSession::~HttpSession() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpResponse HttpSession::perform(const HttpRequest& req) {
    HttpResponse resp;
    Transfer t;
    t.curl = static_cast<CURL*>(curl_);
    t.req = &req;
    t.resp = &resp;
    t.connections = connections_.get();
    curl_slist* headers = nullptr;
    run(t.curl, req, t, &headers);
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &resp.status);
    return resp;
}

long HttpSession::stream(const HttpRequest& req, const std::function<bool(const char*, size_t)>& on_data,
                         const std::function<void(long, long long)>& on_start) {
    HttpResponse resp;  // headers only
    Transfer t;
    t.curl = static_cast<CURL*>(curl_);
    t.req = &req;
    t.resp = &resp;
    t.on_data = &on_data;
    t.on_start = &on_start;
    t.connections = connections_.get();
    curl_slist* headers = nullptr;
    run(t.curl, req, t, &headers);
    t.start();
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

HttpResponse http_request(const HttpRequest& req) {
    HttpSession s;
    return s.perform(req);
}

HttpResponse http_request_checked(const HttpRequest& req) {
    HttpResponse r = http_request(req);
    if (r.status >= 400 && r.status <= 599) throw HttpStatusError(r.status, r.body);
    return r;
}

std::string path_segment(const std::string& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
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
