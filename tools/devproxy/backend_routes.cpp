#include "devproxy.h"

#include <thread>

// Routes of the event backend behind the auth proxy, under /prod, served from the
// scenario:
//
//   "events":   {"<event id>": {event record, returned whole}}
//   "stages":   {"<event id>": [{"uid": "...", "name": "..."}, ...]}
//   "stage_programs": {"<stage uid>": "<programme id>"}   current programme per stage
//   "programs": {"<programme id>": {"Program name": "...", "Speakers": ["<uid>", ...]}}
//   "speakers": {"<uid>": {"uid": "...", "name": "...", "photo_url": "{base}/photos/x.jpg"}}
//               a speaker's optional "delay_ms" makes its GET take that long (not sent)
//   "active_speakers": {"<stage uid>": "<speaker uid>"}    optional starting state
//
// Every route needs "Authorization: Bearer <token>" from POST /prod/auth/token
// (401 otherwise). Events, their stages and a stage's programme and active speaker
// answer 403 when the event is not one of the token's account ("events" of the
// account); programmes and speakers need only a valid token. Unknown ids give 404.
//
//   GET    /prod/event/{id}            the event record
//   GET    /prod/stages/{event id}     {"stages": [...]}
//   GET    /prod/stage/{uid}/program   {"program_id": "..."} ({} when none runs)
//   GET    /prod/program/{id}          the programme record
//   GET    /prod/speaker/{uid}         the speaker record ("{base}" expanded)
//   GET    /prod/stage/{uid}/speaker   {"speaker_uid": "..."} ({} when none)
//   PATCH  /prod/stage/{uid}/speaker   body {"speaker_uid": "..."}: sets it
//   DELETE /prod/stage/{uid}/speaker   clears it
//
// PATCH and DELETE are recorded (GET /__control/recorded) and every change of a
// stage's active speaker is printed: "active speaker of stage <uid>: <name>".
// Speaker GETs being handled at once are counted under "speaker handler" in the
// stats' "in_flight_max" (counted inside the handler, so a client's next request
// never overlaps the end of its previous one in the count).

namespace {

std::mutex g_active_mu;
std::map<std::string, std::string> g_active;  // stage uid -> speaker uid
bool g_active_loaded = false;

std::optional<Account> authorised(DevProxy& dp, const httplib::Request& req, httplib::Response& res) {
    auto account = dp.check_bearer(req);
    if (!account) send_json(res, {{"error", "unauthorized"}}, 401);
    return account;
}

bool account_has_event(const Account& a, const std::string& event_id) {
    if (!a.record.contains("events") || !a.record["events"].is_array()) return false;
    for (const auto& e : a.record["events"])
        if (e.is_string() && e.get<std::string>() == event_id) return true;
    return false;
}

// The event whose stage list holds the stage, or "".
std::string event_of_stage(const ordered_json& sc, const std::string& stage_uid) {
    if (!sc.contains("stages") || !sc["stages"].is_object()) return {};
    for (auto it = sc["stages"].begin(); it != sc["stages"].end(); ++it) {
        if (!it.value().is_array()) continue;
        for (const auto& s : it.value())
            if (s.is_object() && s.value("uid", std::string()) == stage_uid) return it.key();
    }
    return {};
}

// A member of a scenario map, or none.
std::optional<ordered_json> lookup(const ordered_json& sc, const char* map, const std::string& id) {
    if (!sc.contains(map) || !sc[map].is_object() || !sc[map].contains(id)) return std::nullopt;
    return sc[map][id];
}

// Checks token and account for a stage route; sends the failure and gives false.
bool stage_allowed(DevProxy& dp, const httplib::Request& req, httplib::Response& res, const ordered_json& sc,
                   const std::string& stage_uid) {
    const auto account = authorised(dp, req, res);
    if (!account) return false;
    const std::string event_id = event_of_stage(sc, stage_uid);
    if (event_id.empty()) {
        send_json(res, {{"error", "stage not found"}}, 404);
        return false;
    }
    if (!account_has_event(*account, event_id)) {
        send_json(res, {{"error", "forbidden"}}, 403);
        return false;
    }
    return true;
}

void load_active_once(const ordered_json& sc) {
    if (g_active_loaded) return;
    g_active_loaded = true;
    if (!sc.contains("active_speakers") || !sc["active_speakers"].is_object()) return;
    for (auto it = sc["active_speakers"].begin(); it != sc["active_speakers"].end(); ++it)
        if (it.value().is_string()) g_active[it.key()] = it.value().get<std::string>();
}

std::string speaker_name(const ordered_json& sc, const std::string& uid) {
    const auto sp = lookup(sc, "speakers", uid);
    if (sp && sp->is_object() && sp->contains("name") && (*sp)["name"].is_string())
        return (*sp)["name"].get<std::string>();
    return uid;
}

}  // namespace

void register_backend_routes(DevProxy& dp) {
    auto& s = dp.server;
    const std::string p = dp.prefix;

    s.Get(p + R"(/event/([^/]+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        const auto account = authorised(dp, req, res);
        if (!account) return;
        const std::string id = req.matches[1].str();
        const ordered_json sc = dp.scenario_copy();
        const auto event = lookup(sc, "events", id);
        if (!event) return send_json(res, {{"error", "event not found"}}, 404);
        if (!account_has_event(*account, id)) return send_json(res, {{"error", "forbidden"}}, 403);
        send_json(res, dp.expand(*event));
    });

    s.Get(p + R"(/stages/([^/]+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        const auto account = authorised(dp, req, res);
        if (!account) return;
        const std::string id = req.matches[1].str();
        const ordered_json sc = dp.scenario_copy();
        if (!lookup(sc, "events", id)) return send_json(res, {{"error", "event not found"}}, 404);
        if (!account_has_event(*account, id)) return send_json(res, {{"error", "forbidden"}}, 403);
        const auto stages = lookup(sc, "stages", id);
        send_json(res, {{"stages", stages ? dp.expand(*stages) : ordered_json::array()}});
    });

    s.Get(p + R"(/stage/([^/]+)/program)", [&dp](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.matches[1].str();
        const ordered_json sc = dp.scenario_copy();
        if (!stage_allowed(dp, req, res, sc, uid)) return;
        const auto prog = lookup(sc, "stage_programs", uid);
        if (!prog || !prog->is_string()) return send_json(res, ordered_json::object());
        send_json(res, {{"program_id", *prog}});
    });

    s.Get(p + R"(/program/([^/]+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(dp, req, res)) return;
        const auto prog = lookup(dp.scenario_copy(), "programs", req.matches[1].str());
        if (!prog) return send_json(res, {{"error", "program not found"}}, 404);
        send_json(res, dp.expand(*prog));
    });

    s.Get(p + R"(/speaker/([^/]+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(dp, req, res)) return;
        const std::string key = "speaker handler";
        {
            std::lock_guard lock(dp.mu);
            const int now = ++dp.in_flight[key];
            dp.in_flight_max[key] = std::max(dp.in_flight_max[key], now);
        }
        auto sp = lookup(dp.scenario_copy(), "speakers", req.matches[1].str());
        if (sp && sp->is_object() && sp->contains("delay_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds((*sp)["delay_ms"].get<int>()));
            sp->erase("delay_ms");
        }
        {
            std::lock_guard lock(dp.mu);
            --dp.in_flight[key];
        }
        if (!sp) return send_json(res, {{"error", "speaker not found"}}, 404);
        send_json(res, dp.expand(*sp));
    });

    s.Get(p + R"(/stage/([^/]+)/speaker)", [&dp](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.matches[1].str();
        const ordered_json sc = dp.scenario_copy();
        if (!stage_allowed(dp, req, res, sc, uid)) return;
        std::lock_guard lock(g_active_mu);
        load_active_once(sc);
        const auto it = g_active.find(uid);
        if (it == g_active.end()) return send_json(res, ordered_json::object());
        send_json(res, {{"speaker_uid", it->second}});
    });

    s.Patch(p + R"(/stage/([^/]+)/speaker)", [&dp](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.matches[1].str();
        const ordered_json sc = dp.scenario_copy();
        if (!stage_allowed(dp, req, res, sc, uid)) return;
        ordered_json body;
        try {
            body = ordered_json::parse(req.body);
        } catch (const std::exception&) {
            return send_json(res, {{"error", "invalid JSON"}}, 400);
        }
        if (!body.is_object() || !body.contains("speaker_uid") || !body["speaker_uid"].is_string())
            return send_json(res, {{"error", "speaker_uid missing"}}, 400);
        const std::string speaker = body["speaker_uid"].get<std::string>();
        dp.record(req, {{"stage", uid}, {"speaker_uid", speaker}});
        bool changed = false;
        {
            std::lock_guard lock(g_active_mu);
            load_active_once(sc);
            auto& slot = g_active[uid];
            changed = slot != speaker;
            slot = speaker;
        }
        if (changed) DevProxy::say("active speaker of stage " + uid + ": " + speaker_name(sc, speaker));
        send_json(res, {{"ok", true}, {"speaker_uid", speaker}});
    });

    s.Delete(p + R"(/stage/([^/]+)/speaker)", [&dp](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.matches[1].str();
        const ordered_json sc = dp.scenario_copy();
        if (!stage_allowed(dp, req, res, sc, uid)) return;
        dp.record(req, {{"stage", uid}});
        bool changed = false;
        {
            std::lock_guard lock(g_active_mu);
            load_active_once(sc);
            changed = g_active.erase(uid) > 0;
        }
        if (changed) DevProxy::say("active speaker of stage " + uid + ": (none)");
        send_json(res, {{"ok", true}});
    });
}
