// Reading scenario files (TOML, with toml++). Tag fields are those of the
// tag file and go through the same parser, so both formats accept and
// refuse the same values; what a scenario adds is time: windows of view,
// RSSI ranges, read probabilities and faults at given times.
#include "sim/Scenario.h"

#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "sim/SimInternal.h"

namespace zarn::sim {

namespace {

struct Fault {
    std::string message;
    toml::source_position where;
};

// Thrown with the node at fault; turned into "FILE:LINE: message".
[[noreturn]] void Refuse(const toml::node& node, const std::string& message) {
    throw Fault{message, node.source().begin};
}

void OnlyKeys(const toml::table& table, const std::set<std::string>& allowed,
              const std::string& what) {
    for (auto&& [key, value] : table)
        if (!allowed.count(std::string(key.str())))
            Refuse(value, "unknown key '" + std::string(key.str()) + "' in " + what);
}

double Number(const toml::node& node, const std::string& what) {
    if (auto v = node.value<double>(); v && (node.is_integer() || node.is_floating_point()))
        return *v;
    Refuse(node, what + " must be a number");
}

double Seconds(const toml::node& node, const std::string& what) {
    double v = Number(node, what);
    if (!(v >= 0) || v > 1e9) Refuse(node, what + " must be seconds >= 0");
    return v;
}

// An antenna list: "1,2,5-8" or [1, 2, 5].
uint32_t Antennas(const toml::node& node, const std::string& what) {
    uint32_t mask = 0;
    if (auto text = node.value<std::string>(); text && node.is_string()) {
        if (std::string why; !ParseAntennaList(*text, &mask, &why))
            Refuse(node, "bad " + what + ": " + why.substr(why.find(": ") + 2));
        return mask;
    }
    if (const toml::array* list = node.as_array()) {
        for (const toml::node& item : *list) {
            auto a = item.value<int64_t>();
            if (!item.is_integer() || !a || *a < 1 || *a > 24)
                Refuse(item, "bad " + what + " (antennas 1-24)");
            mask |= 1u << (*a - 1);
        }
        if (mask != 0) return mask;
    }
    Refuse(node, "bad " + what + ": a list like \"1,2,5-8\" or [1, 2] (antennas 1-24)");
}

// An RSSI: a number 0-255 or a range [min, max].
void Rssi(const toml::node& node, uint8_t* low, uint8_t* high) {
    auto one = [&](const toml::node& n) -> uint8_t {
        auto v = n.value<int64_t>();
        if (!n.is_integer() || !v || *v < 0 || *v > 255) Refuse(n, "rssi must be 0-255");
        return static_cast<uint8_t>(*v);
    };
    if (const toml::array* range = node.as_array()) {
        if (range->size() != 2) Refuse(node, "rssi range must be [min, max]");
        *low = one(*range->get(0));
        *high = one(*range->get(1));
        if (*low > *high) Refuse(node, "rssi range must be [min, max] with min <= max");
        return;
    }
    *low = *high = one(node);
}

double Probability(const toml::node& node) {
    double p = Number(node, "probability");
    if (!(p >= 0 && p <= 1)) Refuse(node, "probability must be 0..1");
    return p;
}

// Where a tag (or each generated tag) is seen: its sightings, from the
// table's antennas/rssi/probability and its [[...seen]] windows. Leaves
// them empty for a tag seen the whole run, at one RSSI, in every round.
struct Presence {
    uint32_t antennas = 0;
    bool rssiSet = false;
    uint8_t rssiLow = 200, rssiHigh = 200;
    double probability = 1;
    std::vector<Sighting> sightings;
    std::vector<bool> ownRssi;  // per sighting: an RSSI given, else the tag's
};

Presence ReadPresence(const toml::table& table, uint32_t defaultAntennas) {
    Presence p;
    p.antennas = defaultAntennas;
    if (const toml::node* n = table.get("antennas")) p.antennas = Antennas(*n, "antennas");
    if (const toml::node* n = table.get("rssi")) {
        Rssi(*n, &p.rssiLow, &p.rssiHigh);
        p.rssiSet = true;
    }
    if (const toml::node* n = table.get("probability")) p.probability = Probability(*n);
    auto add = [&](uint32_t mask, double from, double until, uint8_t low, uint8_t high,
                   double probability, bool ownRssi) {
        for (int a = 0; a < 24; ++a) {
            if (!(mask & (1u << a))) continue;
            p.sightings.push_back(
                {static_cast<uint8_t>(a + 1), from, until, low, high, probability});
            p.ownRssi.push_back(ownRssi);
        }
    };
    if (const toml::node* n = table.get("seen")) {
        const toml::array* windows = n->as_array();
        if (!windows) Refuse(*n, "seen must be a list of tables ([[tag.seen]])");
        for (const toml::node& item : *windows) {
            const toml::table* w = item.as_table();
            if (!w) Refuse(item, "seen must be a list of tables ([[tag.seen]])");
            OnlyKeys(*w, {"antennas", "from", "until", "rssi", "probability"}, "seen");
            const toml::node* antennas = w->get("antennas");
            if (!antennas) Refuse(item, "seen needs antennas");
            uint32_t mask = Antennas(*antennas, "antennas");
            double from = 0, until = std::numeric_limits<double>::infinity();
            if (const toml::node* f = w->get("from")) from = Seconds(*f, "from");
            if (const toml::node* u = w->get("until")) until = Seconds(*u, "until");
            if (until <= from) Refuse(item, "seen: until must be after from");
            uint8_t low = p.rssiLow, high = p.rssiHigh;
            const toml::node* r = w->get("rssi");
            if (r) Rssi(*r, &low, &high);
            double probability = p.probability;
            if (const toml::node* q = w->get("probability")) probability = Probability(*q);
            add(mask, from, until, low, high, probability, r || p.rssiSet);
        }
    } else if (p.rssiHigh > p.rssiLow || p.probability < 1) {
        add(p.antennas, 0, std::numeric_limits<double>::infinity(), p.rssiLow, p.rssiHigh,
            p.probability, p.rssiSet);
    }
    return p;
}

void Apply(const Presence& p, Gen2Tag& tag) {
    tag.antennas = p.antennas;
    if (p.rssiSet) tag.rssi = p.rssiLow;
    if (!p.sightings.empty()) {
        tag.sightings = p.sightings;
        for (size_t i = 0; i < tag.sightings.size(); ++i)
            if (!p.ownRssi[i]) tag.sightings[i].rssiMin = tag.sightings[i].rssiMax = tag.rssi;
        uint32_t mask = 0;
        for (const Sighting& s : tag.sightings) mask |= 1u << (s.antenna - 1);
        tag.antennas = mask;
    }
}

std::string FieldText(const toml::node& node, const std::string& key) {
    if (auto s = node.value<std::string>(); s && node.is_string()) return *s;
    if (node.is_integer()) return std::to_string(*node.value<int64_t>());
    if (node.is_boolean()) return *node.value<bool>() ? "1" : "0";
    if (const toml::array* list = node.as_array()) {
        std::string text;
        for (const toml::node& item : *list) {
            if (!item.is_integer()) Refuse(item, key + ": a list of whole numbers");
            if (!text.empty()) text += ",";
            text += std::to_string(*item.value<int64_t>());
        }
        return text;
    }
    Refuse(node, "bad " + key);
}

// A [[tag]] or [[tag6b]] table: the tag-file fields, then its presence.
void ReadTag(const toml::table& table, const std::string& kind, uint32_t defaultAntennas,
             Scenario* out) {
    const bool gen2 = kind == "gen2";
    const std::set<std::string> fieldKeys =
        gen2 ? std::set<std::string>{"epc",  "pc",     "tid",  "user",
                                     "kill", "access", "lock", "readlock"}
             : std::set<std::string>{"uid", "user"};
    std::set<std::string> allowed = fieldKeys;
    allowed.insert({"antennas", "seen"});
    if (gen2) allowed.insert({"rssi", "probability"});
    OnlyKeys(table, allowed, gen2 ? "[[tag]]" : "[[tag6b]]");
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto&& [key, value] : table)
        if (fieldKeys.count(std::string(key.str())))
            fields.emplace_back(std::string(key.str()), FieldText(value, std::string(key.str())));
    std::string why;
    if (!AddTagFromFields(kind, fields, defaultAntennas, &out->tags, &out->tags6B, &why))
        Refuse(table, why);
    Presence p = ReadPresence(table, defaultAntennas);
    if (gen2) {
        Apply(p, out->tags.back());
    } else {
        Iso6BTag& tag = out->tags6B.back();
        tag.antennas = p.antennas;
        tag.sightings = p.sightings;
    }
}

void ReadGenerate(const toml::table& table, uint64_t seed, uint32_t defaultAntennas,
                  Scenario* out) {
    OnlyKeys(table, {"count", "count_6b", "antennas", "rssi", "probability", "seen"}, "[generate]");
    auto count = [&](const char* key) -> int {
        const toml::node* n = table.get(key);
        if (!n) return 0;
        auto v = n->value<int64_t>();
        if (!n->is_integer() || !v || *v < 0 || *v > 1000000)
            Refuse(*n, std::string(key) + " must be 0-1000000");
        return static_cast<int>(*v);
    };
    Presence p = ReadPresence(table, defaultAntennas);
    std::vector<Gen2Tag> tags = GenerateTags(seed, count("count"), p.antennas);
    // Generated tags keep their own RSSI unless the scenario gives one.
    for (Gen2Tag& tag : tags) {
        Apply(p, tag);
        out->tags.push_back(std::move(tag));
    }
    for (Iso6BTag& tag : Generate6BTags(seed, count("count_6b"), p.antennas)) {
        tag.sightings = p.sightings;
        out->tags6B.push_back(std::move(tag));
    }
}

void ReadFault(const toml::table& table, Scenario* out) {
    OnlyKeys(table, {"at", "kind", "seconds", "bytes"}, "[[fault]]");
    TimedFault f;
    const toml::node* at = table.get("at");
    const toml::node* kind = table.get("kind");
    if (!at || !kind) Refuse(table, "[[fault]] needs at and kind");
    f.at = Seconds(*at, "at");
    auto name = kind->value<std::string>();
    if (!kind->is_string() || !FaultKindFromName(*name, &f.kind))
        Refuse(*kind, "kind must be freeze, drop-link, hang-up, stray-bytes or silence");
    const toml::node* seconds = table.get("seconds");
    const toml::node* bytes = table.get("bytes");
    if (f.kind == TimedFault::kFreeze || f.kind == TimedFault::kSilence) {
        if (!seconds) Refuse(table, std::string(*name) + " needs seconds");
        f.seconds = Seconds(*seconds, "seconds");
    } else if (seconds) {
        Refuse(*seconds, std::string(*name) + " takes no seconds");
    }
    if (f.kind == TimedFault::kStrayBytes) {
        auto v = bytes ? bytes->value<int64_t>() : std::optional<int64_t>();
        if (!v || !bytes->is_integer() || *v < 1 || *v > 65536)
            Refuse(bytes ? *bytes : static_cast<const toml::node&>(table),
                   "stray-bytes needs bytes = 1-65536");
        f.bytes = static_cast<int>(*v);
    } else if (bytes) {
        Refuse(*bytes, std::string(*name) + " takes no bytes");
    }
    out->faults.push_back(f);
}

template <typename Fn>
void EachTable(const toml::table& root, const char* key, Fn&& fn) {
    const toml::node* n = root.get(key);
    if (!n) return;
    const toml::array* list = n->as_array();
    if (!list) Refuse(*n, std::string("[[") + key + "]] must be a list of tables");
    for (const toml::node& item : *list) {
        const toml::table* t = item.as_table();
        if (!t) Refuse(item, std::string("[[") + key + "]] must be a list of tables");
        fn(*t);
    }
}

void Read(const toml::table& root, uint64_t seed, Scenario* out) {
    OnlyKeys(root, {"antennas", "rate", "keepalive", "generate", "tag", "tag6b", "fault"},
             "the scenario");
    if (const toml::node* n = root.get("antennas")) out->antennas = Antennas(*n, "antennas");
    if (const toml::node* n = root.get("rate")) {
        double rate = Number(*n, "rate");
        if (!(rate >= 0) || rate > 1e9) Refuse(*n, "rate must be reports per second >= 0");
        out->rate = rate;
    }
    if (const toml::node* n = root.get("keepalive")) {
        auto v = n->value<int64_t>();
        if (!n->is_integer() || !v || *v < 0 || *v > 3600)
            Refuse(*n, "keepalive must be whole seconds 0-3600");
        out->keepAliveSeconds = static_cast<int>(*v);
    }
    const uint32_t defaultAntennas = out->antennas.value_or(0xF);
    if (const toml::node* n = root.get("generate")) {
        const toml::table* t = n->as_table();
        if (!t) Refuse(*n, "[generate] must be a table");
        ReadGenerate(*t, seed, defaultAntennas, out);
        out->hasTags = true;
    }
    EachTable(root, "tag", [&](const toml::table& t) { ReadTag(t, "gen2", defaultAntennas, out); });
    EachTable(root, "tag6b", [&](const toml::table& t) { ReadTag(t, "6b", defaultAntennas, out); });
    if (root.get("tag") || root.get("tag6b")) out->hasTags = true;
    EachTable(root, "fault", [&](const toml::table& t) { ReadFault(t, out); });
    std::stable_sort(out->faults.begin(), out->faults.end(),
                     [](const TimedFault& a, const TimedFault& b) { return a.at < b.at; });
}

}  // namespace

bool ParseScenario(const std::string& text, const std::string& name, uint64_t seed,
                   Scenario* scenario, std::string* error) {
    *scenario = Scenario{};
    try {
        toml::table root = toml::parse(text, name);
        Read(root, seed, scenario);
        return true;
    } catch (const toml::parse_error& e) {
        *error = name + ":" + std::to_string(e.source().begin.line) + ": " +
                 std::string(e.description());
    } catch (const Fault& f) {
        *error = name + ":" + std::to_string(f.where.line) + ": " + f.message;
    }
    return false;
}

bool LoadScenario(const std::string& path, uint64_t seed, Scenario* scenario, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open scenario " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return ParseScenario(text.str(), path, seed, scenario, error);
}

const char* FaultKindName(TimedFault::Kind kind) {
    switch (kind) {
        case TimedFault::kFreeze: return "freeze";
        case TimedFault::kDropLink: return "drop-link";
        case TimedFault::kHangUp: return "hang-up";
        case TimedFault::kStrayBytes: return "stray-bytes";
        case TimedFault::kSilence: return "silence";
    }
    return "?";
}

bool FaultKindFromName(const std::string& name, TimedFault::Kind* kind) {
    for (auto k : {TimedFault::kFreeze, TimedFault::kDropLink, TimedFault::kHangUp,
                   TimedFault::kStrayBytes, TimedFault::kSilence}) {
        if (name == FaultKindName(k)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

const char* ScenarioFormatHelp() {
    return "Scenario file (TOML; --scenario). Time is in seconds from the simulator's start\n"
           "(or, with --scenario-start first-inventory, from the first inventory):\n"
           "  antennas = \"1-4\"      connected antennas; rate = 1000; keepalive = 5\n"
           "  [generate]  count = N, count_6b = N, antennas, rssi, probability, [[generate.seen]]\n"
           "  [[tag]]     the tag file's gen2 fields (epc = \"E200...\", tid, user, pc, kill,\n"
           "              access, lock = [0,0,2,0], readlock = true), antennas, rssi = 200 or\n"
           "              [min, max] (drawn each round), probability = 0..1 (per round)\n"
           "  [[tag.seen]] antennas = \"1\", from = 0, until = 2, rssi, probability: a window\n"
           "              of view; repeat for more. With windows the tag is seen only in them.\n"
           "  [[tag6b]]   uid, user, antennas, [[tag6b.seen]]\n"
           "  [[fault]]   at = 5, kind = freeze (seconds = N: no reading or writing, the\n"
           "              socket stays) | drop-link (close) | hang-up (reset) | stray-bytes\n"
           "              (bytes = N) | silence (seconds = N: requests taken, nothing sent)\n"
           "What the scenario sets replaces the options; tags listed or generated replace\n"
           "--tags and --tag-file. The same scenario and --seed give the same reports.\n";
}

}  // namespace zarn::sim
