#pragma once
// The signed-in client of the auth proxy in front of the event backend.
// Construction is the sign-in (key exchange); afterwards every operation reports
// failure through its result (none, empty list, false) and one printed line.
// One client is shared by the GUI thread and worker threads: the token state is
// guarded by one lock that is held only to read or replace it, never across a
// request. At most one key exchange runs at a time; a thread that needs a new
// token while one is under way waits for that exchange and shares its outcome,
// success or failure (it does not start another). Reading the token state never
// waits for an exchange.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The proxy refused the account key (status 403 on the key exchange).
class InvalidKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key exchange failed otherwise: no connection, time-out, other status,
// an answer without token or expires_in. Message "Auth-Server nicht erreichbar: ...".
class AuthConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BubbleClient {
public:
    using json = nlohmann::ordered_json;

    // Signs in at once. Throws InvalidKeyError or AuthConnectionError, and
    // InsecureProxyUrl (nothing sent) for an address that is neither https://
    // nor http:// to this computer.
    BubbleClient(const std::string& proxy_url, const std::string& account_key);
    BubbleClient(const BubbleClient&) = delete;
    BubbleClient& operator=(const BubbleClient&) = delete;

    const std::string proxy;        // base URL without trailing "/"
    const std::string account_key;  // never printed

    // Token state, read under the client's lock.
    std::vector<std::string> allowed_events() const;  // events of the last exchange
    std::string jwt() const;                          // current bearer token
    double jwt_exp() const;                           // seconds since the epoch

    // The token for other requests to the proxy (Data Sync). Renews it first when
    // it has expired; with `force` performs a fresh key exchange unless another
    // thread already replaced the token since `refused` was handed out (pass the
    // token the proxy has just refused). Throws InvalidKeyError/AuthConnectionError.
    std::string refresh_token(bool force = false, const std::string& refused = {});

    // Backend operations; failures give none / empty / false with a printed line.
    std::optional<json> get_event(const std::string& event_id);
    std::vector<json> get_stages_for_event(const std::string& event_id);
    std::optional<std::string> get_current_program_id(const std::string& stage_id);
    std::optional<json> get_program(const std::string& program_id);
    // Speakers of the programme, fetched on up to 8 threads, in completion order.
    // `program`, when given, receives the programme record read on the way (none
    // when it could not be read), so that its name needs no second request.
    std::vector<json> get_speakers_for_program(const std::string& program_id,
                                               std::optional<json>* program = nullptr);
    std::optional<json> _get_speaker(const std::string& uid);
    bool set_active_speaker(const std::string& stage_id, const std::string& speaker_uid);
    bool clear_active_speaker(const std::string& stage_id);

    // Building blocks.
    void _auth();  // a key exchange (or the one under way); throws the two sign-in failures
    std::vector<std::string> _headers();  // {"Authorization: Bearer ..."}, renewed when expired
    json _get(const std::string& path);   // one re-authentication on 401; throws otherwise
    bool _patch(const std::string& path, const json& data);
    bool _delete(const std::string& path);

    static constexpr long TIMEOUT_S = 10;
    static constexpr int MAX_SPEAKER_FETCHES = 8;

private:
    struct Exchange {
        std::string token;
        double expires_in = 0;
        std::vector<std::string> events;
    };
    // Why a caller asks for a key exchange.
    enum class Need { always, expired, refused };
    // POST of the key; no lock held. Throws the two sign-in failures.
    Exchange run_exchange() const;
    // The token after a key exchange when `need` still holds once the lock is taken
    // (`refused`: the token the proxy refused). An exchange under way is joined.
    std::string exchange(Need need, const std::string& refused = {});
    std::string bearer();  // the token, renewed first when it has expired
    json get_with_token(const std::string& path, const std::string& token);

    mutable std::mutex _mu;  // guards the fields below; never held across a request
    std::condition_variable _exchange_done;
    bool _exchanging = false;
    std::uint64_t _exchange_round = 0;     // exchanges finished so far
    std::exception_ptr _exchange_failure;  // how the last one ended (none: success)
    std::string _jwt;
    double _jwt_exp = 0;
    std::vector<std::string> _allowed_events;
};
