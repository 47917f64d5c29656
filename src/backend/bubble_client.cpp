/*
 * Talks to the auth proxy with a bearer token that it gets in exchange for the account key. Reads
 * go through _get, which takes the token from bearer and, after a 401, renews it through exchange
 * and asks once more; changes and deletions are sent once. An exchange claims its turn under the
 * lock, sends its request without the lock, then stores the outcome under the lock and wakes the
 * waiting threads. The sign-in functions and _get throw, while the backend operations catch these
 * failures and turn them into empty results or false.
 */
#include "backend/bubble_client.h"

#include "core/http.h"
#include "core/json_input.h"
#include "core/print.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>

using json = BubbleClient::json;

namespace {

// Wall-clock time, so setting the system clock moves the moment a token counts as expired. A token
// kept too long that way is still replaced in _get when the proxy answers 401.
double now_s() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

HttpRequest request(const std::string& method, const std::string& url, const std::vector<std::string>& headers) {
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers = headers;
    r.timeout_s = BubbleClient::TIMEOUT_S;
    r.connect_timeout_s = BubbleClient::TIMEOUT_S;
    return r;
}

std::string authorization(const std::string& token) { return "Authorization: Bearer " + token; }

// A parse failure without the parser's quote of the answer.
std::string invalid_json(const JsonInputError& e) {
    // Byte 0 is treated as having no position to report, so the error's own text is used.
    // Otherwise the position alone is given, such as "ungültige Antwort (kein JSON, Byte 17)".
    if (e.byte == 0) return std::string("ungültige Antwort (") + e.what() + ")";
    return "ungültige Antwort (kein JSON, Byte " + std::to_string(e.byte) + ")";
}

}  // namespace

// A throw in here means that no object comes into being, so each existing client has completed at
// least one key exchange.
BubbleClient::BubbleClient(const std::string& proxy_url, const std::string& key)
    : proxy(strip_trailing_slashes(proxy_url)), account_key(key) {
    require_secure_proxy_url(proxy);  // before the key goes anywhere
    _auth();
}

// This getter and the two below return copies made under the lock, so a later exchange cannot
// change a value its caller is still reading.
std::vector<std::string> BubbleClient::allowed_events() const {
    std::lock_guard lock(_mu);
    return _allowed_events;
}

std::string BubbleClient::jwt() const {
    std::lock_guard lock(_mu);
    return _jwt;
}

double BubbleClient::jwt_exp() const {
    std::lock_guard lock(_mu);
    return _jwt_exp;
}

// --- key exchange and token renewal ---------------------------------------------

void BubbleClient::_auth() { exchange(Need::always); }

// Reads just the two const members and leaves the token state alone, which is why it needs no
// lock. Storing the result is left to exchange.
BubbleClient::Exchange BubbleClient::run_exchange() const {
    HttpRequest r = request("POST", proxy + "/auth/token", {"Content-Type: application/json"});
    r.body = json{{"account_key", account_key}}.dump();
    r.has_body = true;
    // The key is sent to this address only: a redirect would send it again to
    // wherever it points.
    r.follow_redirects = false;
    HttpResponse resp;
    try {
        resp = http_request(r);
    } catch (const std::exception& e) {
        throw AuthConnectionError(std::string("Auth-Server nicht erreichbar: ") + e.what());
    }
    if (resp.status == 403) throw InvalidKeyError("Ungültiger oder inaktiver Account-Key (403)");
    // A redirect that is not followed arrives as a 3xx status and ends here, for example as "HTTP
    // 302".
    if (resp.status >= 300 && resp.status <= 599)
        throw AuthConnectionError("Auth-Server nicht erreichbar: HTTP " + std::to_string(resp.status));

    Exchange result;
    try {
        const json answer = parse_json_input<json>(resp.body);
        // Indexing a const json object with a missing key is undefined, so contains has to come
        // before each access.
        if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string() ||
            answer["token"].get<std::string>().empty())
            throw std::runtime_error("Antwort ohne token");
        if (!answer.contains("expires_in") || !answer["expires_in"].is_number())
            throw std::runtime_error("Antwort ohne expires_in");
        result.token = answer["token"].get<std::string>();
        // A lifetime beyond 30 days (or below zero) is taken as 30 days (or as
        // expired): the token is simply exchanged again sooner.
        result.expires_in = std::clamp(answer["expires_in"].get<double>(), 0.0, 30.0 * 24 * 3600);
        // The list is optional: without it the result has no events, and exchange then replaces
        // the previous list with an empty one.
        if (answer.contains("events") && answer["events"].is_array()) {
            for (const auto& e : answer["events"])
                if (e.is_string()) result.events.push_back(e.get<std::string>());
        }
    } catch (const JsonInputError& e) {
        // Never the answer's bytes: they may hold part of a token.
        throw AuthConnectionError("Auth-Server nicht erreichbar: " + invalid_json(e));
    } catch (const std::exception& e) {
        // The two errors thrown above also pass through here, so callers get "Auth-Server nicht
        // erreichbar: Antwort ohne token" as an AuthConnectionError.
        throw AuthConnectionError(std::string("Auth-Server nicht erreichbar: ") + e.what());
    }
    return result;
}

// Callers judged their need before this lock was taken, so it is judged again here against the
// current token.
std::string BubbleClient::exchange(Need need, const std::string& refused) {
    std::unique_lock lock(_mu);
    if (_exchanging) {
        // One exchange at a time: its outcome serves every thread that waited for
        // it. A failure is not tried again by each of them in turn; the next
        // request after it tries again.
        const std::uint64_t round = _exchange_round;
        // The wait is tied to the round number, not to the flag, because another exchange may have
        // begun before this thread wakes. A thread that joined in round 4 goes on once the number
        // is 5, even if _exchanging is true again.
        _exchange_done.wait(lock, [&] { return _exchange_round != round; });
        if (_exchange_failure) std::rethrow_exception(_exchange_failure);
        return _jwt;
    }
    if (need == Need::expired && now_s() <= _jwt_exp) return _jwt;
    // Another thread already replaced the refused token: the new one serves.
    if (need == Need::refused && !refused.empty() && refused != _jwt) return _jwt;
    // From here on, every way out must clear this flag again, or later callers would wait forever.
    // That is why the request below catches everything.
    _exchanging = true;
    lock.unlock();

    if (need == Need::expired) print_line(std::string("  JWT abgelaufen — erneuere..."));
    std::exception_ptr failure;
    Exchange result;
    try {
        result = run_exchange();
    } catch (...) {
        // Keeping the exception itself lets this thread and the waiting ones rethrow it with its
        // type, so InvalidKeyError stays distinct from AuthConnectionError.
        failure = std::current_exception();
    }

    lock.lock();
    std::string token;
    std::size_t events = 0;
    if (!failure) {
        // The three are replaced together; a failure leaves the old ones in place.
        _jwt = std::move(result.token);
        // The token counts as expired 60 seconds early, so that it does not run out during a
        // request. With 3600 seconds received at time 1000, the limit is 4540; a lifetime of 0 is
        // already past, and the next bearer call exchanges again.
        _jwt_exp = now_s() + result.expires_in - 60;
        _allowed_events = std::move(result.events);
        // Copied while the lock is held, because another exchange may replace the members once it
        // is released.
        token = _jwt;
        events = _allowed_events.size();
    }
    _exchanging = false;
    // Flag, round and failure change under one lock, so a woken thread finds the outcome that
    // belongs to the new round.
    ++_exchange_round;
    _exchange_failure = failure;
    lock.unlock();
    _exchange_done.notify_all();

    if (failure) std::rethrow_exception(failure);
    // Moving the token and the events out left expires_in intact. Hours are rounded down: 5400
    // seconds print as 1h.
    const long long hours = static_cast<long long>(std::floor(result.expires_in / 3600.0));
    print_line("  Auth OK — Token gültig für " + std::to_string(hours) + "h, " + std::to_string(events) +
               " Event(s) zugewiesen");
    return token;
}

std::string BubbleClient::bearer() {
    {
        std::lock_guard lock(_mu);
        // While an exchange runs, even an unexpired token is passed over, since it may be the one
        // just refused; the caller joins the exchange instead.
        if (!_exchanging && now_s() <= _jwt_exp) return _jwt;
    }
    // Called after the block above has released the mutex, which exchange locks itself and which
    // is not recursive.
    return exchange(Need::expired);
}

std::vector<std::string> BubbleClient::_headers() { return {authorization(bearer())}; }

std::string BubbleClient::refresh_token(bool force, const std::string& refused) {
    // Without a refused token there is nothing to compare with the current one, so a valid token
    // is exchanged too.
    if (force) return exchange(refused.empty() ? Need::always : Need::refused, refused);
    return bearer();
}

// --- requests -----------------------------------------------------------------

json BubbleClient::get_with_token(const std::string& path, const std::string& token) {
    const HttpResponse resp = http_request_checked(request("GET", proxy + path, {authorization(token)}));
    try {
        return parse_json_input<json>(resp.body);
    } catch (const JsonInputError& e) {
        throw std::runtime_error(invalid_json(e));
    }
}

json BubbleClient::_get(const std::string& path) {
    // Kept in a local variable because exchange must learn exactly which token was refused.
    std::string token = bearer();
    try {
        return get_with_token(path, token);
    } catch (const HttpStatusError& e) {
        if (e.status != 401) throw;
    }
    // Refused: exchange the key again and repeat once. When another thread has
    // already replaced the refused token meanwhile, its new token serves.
    token = exchange(Need::refused, token);
    // A second 401 is not caught and reaches the caller, which rules out an endless loop.
    return get_with_token(path, token);
}

bool BubbleClient::_patch(const std::string& path, const json& data) {
    try {
        // Built inside the try block because renewing the token can throw; that failure also
        // becomes false.
        std::vector<std::string> headers = _headers();
        headers.push_back("Content-Type: application/json");
        HttpRequest r = request("PATCH", proxy + path, headers);
        r.body = data.dump();
        r.has_body = true;
        http_request_checked(r);
        return true;
    } catch (const std::exception& e) {
        print_line(std::string("  PATCH Fehler: ") + e.what());
        return false;
    }
}

bool BubbleClient::_delete(const std::string& path) {
    try {
        http_request_checked(request("DELETE", proxy + path, _headers()));
        return true;
    } catch (const std::exception& e) {
        print_line(std::string("  DELETE Fehler: ") + e.what());
        return false;
    }
}

// --- backend operations -------------------------------------------------------------

std::optional<json> BubbleClient::get_event(const std::string& event_id) {
    try {
        return _get("/event/" + path_segment(event_id));
    } catch (const std::exception& e) {
        print_line(std::string("  get_event error: ") + e.what());
        return std::nullopt;
    }
}

std::vector<json> BubbleClient::get_stages_for_event(const std::string& event_id) {
    try {
        const json answer = _get("/stages/" + path_segment(event_id));
        std::vector<json> stages;
        // An answer without a stages array gives an empty list with no printed line, so the result
        // alone does not tell it from a failure.
        if (answer.is_object() && answer.contains("stages") && answer["stages"].is_array())
            for (const auto& s : answer["stages"]) stages.push_back(s);
        return stages;
    } catch (const std::exception& e) {
        print_line(std::string("  get_stages error: ") + e.what());
        return {};
    }
}

std::optional<std::string> BubbleClient::get_current_program_id(const std::string& stage_id) {
    try {
        const json answer = _get("/stage/" + path_segment(stage_id) + "/program");
        if (!answer.is_object() || !answer.contains("program_id") || !answer["program_id"].is_string())
            return std::nullopt;
        const std::string id = answer["program_id"].get<std::string>();
        // An empty id counts as no current programme, just like a missing one, and prints nothing.
        if (id.empty()) return std::nullopt;
        return id;
    } catch (const std::exception& e) {
        print_line(std::string("  get_program_id error: ") + e.what());
        return std::nullopt;
    }
}

// The record may be any valid JSON value, so callers check that it is an object before reading
// fields.
std::optional<json> BubbleClient::get_program(const std::string& program_id) {
    try {
        return _get("/program/" + path_segment(program_id));
    } catch (const std::exception& e) {
        print_line(std::string("  get_program error: ") + e.what());
        return std::nullopt;
    }
}

std::optional<json> BubbleClient::_get_speaker(const std::string& uid) {
    try {
        return _get("/speaker/" + path_segment(uid));
    } catch (const std::exception& e) {
        // Shortened as a QString, which counts UTF-16 units and not bytes, so an umlaut at the cut
        // is not split.
        print_line("  get_speaker error (" + QString::fromStdString(uid).left(16).toStdString() + "): " + e.what());
        return std::nullopt;
    }
}

std::vector<json> BubbleClient::get_speakers_for_program(const std::string& program_id,
                                                         std::optional<json>* program_out) {
    try {
        const std::optional<json> program = get_program(program_id);
        // Filled before the checks below, so the caller gets the record even when it lists no
        // speakers.
        if (program_out) *program_out = program;
        if (!program || !program->is_object()) return {};
        std::vector<std::string> uids;
        if (program->contains("Speakers") && (*program)["Speakers"].is_array())
            for (const auto& u : (*program)["Speakers"]) {
                if (u.is_string())
                    uids.push_back(u.get<std::string>());
                else  // never the whole programme for one odd entry
                    print_line(std::string("  get_speakers: entry skipped (uid is not text)"));
            }
        if (uids.empty()) {
            print_line(std::string("  Loaded 0 speakers"));
            return {};
        }
        // Each fetch appends its speaker as it finishes: completion order.
        std::vector<json> speakers;
        // The list and its mutex are declared before the pool and so outlive it. The pool's
        // destructor waits for its tasks, which hold references to both, even if an exception
        // leaves this block.
        std::mutex speakers_mu;
        QThreadPool pool;
        // Three uids get three threads, twenty get eight.
        pool.setMaxThreadCount(std::min<int>(int(uids.size()), MAX_SPEAKER_FETCHES));
        for (const auto& uid : uids) {
            pool.start([this, uid, &speakers, &speakers_mu] {
                // Several tasks may find the token expired at the same moment; they meet in
                // exchange, where one request serves them.
                std::optional<json> s = _get_speaker(uid);
                if (!s) return;
                // Everything after this reads the record's uid as text.
                if (!s->is_object() || !s->contains("uid") || !(*s)["uid"].is_string()) {
                    print_line("  get_speaker error (" + QString::fromStdString(uid).left(16).toStdString() +
                               "): speaker record without uid");
                    return;
                }
                // Held for the append alone, so the fetches themselves run side by side.
                std::lock_guard lock(speakers_mu);
                speakers.push_back(std::move(*s));
            });
        }
        // The list may be read without the mutex only after this wait.
        pool.waitForDone();
        print_line("  Loaded " + std::to_string(speakers.size()) + " speakers");
        return speakers;
    } catch (const std::exception& e) {
        print_line(std::string("  get_speakers error: ") + e.what());
        return {};
    }
}

bool BubbleClient::set_active_speaker(const std::string& stage_id, const std::string& speaker_uid) {
    return _patch("/stage/" + path_segment(stage_id) + "/speaker", json{{"speaker_uid", speaker_uid}});
}

// Uses the same path as setting the speaker; only the HTTP method differs.
bool BubbleClient::clear_active_speaker(const std::string& stage_id) {
    return _delete("/stage/" + path_segment(stage_id) + "/speaker");
}
