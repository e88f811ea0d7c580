#include "cli/Epc.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ZarnReaderAPI.h"
#include "cli/Args.h"
#include "cli/Inventory.h"
#include "cli/Output.h"
#include "cli/Results.h"

namespace zarn::cli {

namespace {

int Refused(const char* command, const std::string& what) {
    std::fprintf(stderr, "zarnctl: epc %s: %s\n", command, what.c_str());
    return kExitNotSent;
}

std::string Text(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : "-";
}

void PrintText(const std::string& hex, const nlohmann::ordered_json& j) {
    std::printf("%s\n", hex.c_str());
    if (j["scheme"].is_null()) {
        std::printf("  not a GS1 EPC:     %s\n", Text(j["reason"]).c_str());
        std::printf("  raw URI:           %s\n", Text(j["rawUri"]).c_str());
        return;
    }
    std::printf("  scheme:            %s\n", Text(j["scheme"]).c_str());
    std::printf("  filter:            %s\n",
                j["filter"].is_null() ? "-" : std::to_string(j["filter"].get<int>()).c_str());
    std::printf("  pure identity URI: %s\n", Text(j["pureIdentityUri"]).c_str());
    std::printf("  tag URI:           %s\n", Text(j["tagUri"]).c_str());
    std::printf("  element string:    %s\n", Text(j["elementString"]).c_str());
    std::printf("  raw URI:           %s\n", Text(j["rawUri"]).c_str());
    for (const auto& [name, value] : j["fields"].items()) {
        std::printf("  %-18s %s\n", (name + ":").c_str(), Text(value).c_str());
    }
}

}  // namespace

TagRecord AddEpcNames(const TagRecord& record) {
    TagRecord r = record;
    r.decoded = true;
    if (r.type != ZR_TAG_EPC || r.epc.empty()) return r;
    // The PC word gives the identifier's length; without one the EPC is
    // taken whole.
    int32_t pc = -1;
    if (r.pc.size() == 4) pc = int32_t(std::strtol(r.pc.c_str(), nullptr, 16));
    ZR_EPC_INFO info;
    if (ZRDecodeEPC(r.epc.c_str(), pc, &info) != ZR_OK &&
        ZRDecodeEPC(r.epc.c_str(), -1, &info) != ZR_OK) {
        return r;
    }
    r.uri = info.pureIdentityUri;
    r.gs1 = info.elementString;
    return r;
}

int RunEpcDecode(const std::vector<std::string>& hexes, const std::string& pc, bool text) {
    int32_t pcWord = -1;
    if (!pc.empty()) {
        char* end = nullptr;
        unsigned long value = std::strtoul(pc.c_str(), &end, 16);
        if (pc.size() > 4 || *end != '\0') return Refused("decode", "--pc needs 4 hex digits");
        pcWord = int32_t(value);
    }
    int exit = kExitOk;
    for (const std::string& hex : hexes) {
        char json[ZR_EPC_JSON_SIZE];
        int32_t r = ZRDecodeEPCJson(hex.c_str(), pcWord, json, sizeof json);
        if (r != ZR_OK) {
            exit = Refused("decode", "'" + hex + "' is not an EPC bank in hex" +
                                         (pcWord >= 0 ? " of the PC word's length" : ""));
            continue;
        }
        nlohmann::ordered_json decoded = nlohmann::ordered_json::parse(json);
        if (text) {
            PrintText(hex, decoded);
            continue;
        }
        nlohmann::ordered_json out;
        out["hex"] = hex;
        for (const auto& [key, value] : decoded.items()) out[key] = value;
        std::printf("%s\n", out.dump().c_str());
    }
    std::fflush(stdout);
    return exit;
}

int RunEpcEncode(const EpcEncodeArgs& args) {
    char hex[ZR_EPC_HEX_SIZE];
    char message[ZR_EPC_MESSAGE_SIZE] = "";
    uint16_t pcBits = 0;
    int32_t r =
        ZREncodeEPC(args.input.c_str(), args.filter, args.scheme.c_str(), args.companyPrefixLength,
                    hex, sizeof hex, &pcBits, message, sizeof message);
    if (r != ZR_OK) {
        return Refused("encode", r == ZR_EPC_ERR_REFUSED ? std::string(message)
                                                         : "the input could not be encoded");
    }
    if (args.json) {
        char pc[8];
        std::snprintf(pc, sizeof pc, "%04X", unsigned(pcBits));
        nlohmann::ordered_json out;
        out["input"] = args.input;
        out["scheme"] = message;
        out["hex"] = hex;
        out["pc"] = pc;
        out["words"] = pcBits >> 11;
        std::printf("%s\n", out.dump().c_str());
    } else {
        std::printf("%s\n", hex);
    }
    return kExitOk;
}

namespace {

// Gathers the records of the read-back inventory.
class Collector : public InventorySink {
public:
    void Add(const TagRecord& r) override { records.push_back(r); }
    std::vector<TagRecord> records;
};

}  // namespace

int RunCommission(const Global& g, const CommissionArgs& a) {
    uint32_t mask = ParseAntennaList(a.antennas, "--antennas");
    if (a.match.empty() && !a.all) {
        throw BadArgument(
            "commission: give --match EPC-HEX (the tag's present EPC), or --all for every tag "
            "the antennas reach");
    }
    if (!a.match.empty() && a.all) throw BadArgument("commission: give either --match or --all");
    const std::string current = a.all ? "" : CheckHex(a.match, "--match", HexUnit::kWords);
    std::string password = a.password.empty() ? "" : CheckPassword(a.password, "--password");
    const std::string access =
        a.accessPassword.empty() ? "" : CheckPassword(a.accessPassword, "--access-password");

    char hex[ZR_EPC_HEX_SIZE];
    char message[ZR_EPC_MESSAGE_SIZE] = "";
    uint16_t pcBits = 0;
    int32_t r = ZREncodeEPC(a.target.input.c_str(), a.target.filter, a.target.scheme.c_str(),
                            a.target.companyPrefixLength, hex, sizeof hex, &pcBits, message,
                            sizeof message);
    if (r != ZR_OK) {
        return Refused("commission", r == ZR_EPC_ERR_REFUSED ? std::string(message)
                                                             : "--to could not be encoded");
    }
    const std::string scheme = message;

    Session s;
    if (int rc = s.Open(g)) return rc;
    auto pw = [&password] { return password.empty() ? nullptr : password.c_str(); };
    // From word 0 of the EPC area the library writes a PC word sized for the
    // data first: the EPC and its length bits go in one write.
    r = ZRWriteEPC(s.Cs(), mask, ZR_AREA_EPC, hex, ZR_MATCH_EPC,
                   current.empty() ? nullptr : current.c_str(), pw(), 0, 0, 0);
    if (r != ZR_OK) return s.Fail("ZRWriteEPC", r);
    std::printf("wrote %s (%s, %u words)\n", hex, scheme.c_str(), unsigned(pcBits >> 11));
    if (!access.empty()) {
        // Words 2 and 3 of the reserved bank hold the access password.
        r = ZRWriteEPC(s.Cs(), mask, ZR_AREA_RESERVED, access.c_str(), ZR_MATCH_EPC, hex, pw(), 2,
                       0, 0);
        if (r != ZR_OK) return s.Fail("ZRWriteEPC (access password)", r);
        password = access;
        std::printf("access password set\n");
    }
    std::fflush(stdout);

    // Read back: a single inventory of the tags that carry the new EPC.
    InventoryPlan plan;
    plan.antennaMask = mask;
    plan.timeoutSeconds = 5;
    Match m;
    m.area = ZR_MATCH_EPC;
    m.hex = hex;
    plan.matchText = m.ReadText();
    Collector collected;
    InventoryOutcome out = RunInventory(s, plan, collected);
    if (out.exit != kExitOk) {
        std::fprintf(stderr, "%s\n", out.message.c_str());
        return out.exit;
    }
    size_t carrying = 0;
    for (const TagRecord& record : collected.records) {
        if (record.epc == hex) ++carrying;
    }
    if (carrying == 0) {
        std::fprintf(stderr, "zarnctl: commission: no tag reads back %s\n", hex);
        return kExitNoTag;
    }
    std::printf("verified: %zu tag%s back %s\n", carrying, carrying == 1 ? " reads" : "s read",
                hex);
    if (a.lock) {
        r = ZRLockTag(s.Cs(), mask, ZR_LOCK_AREA_EPC, ZR_LOCK_ACTION_LOCK, ZR_MATCH_EPC, hex, pw(),
                      0);
        if (r != ZR_OK) return s.Fail("ZRLockTag", r);
        std::printf("EPC bank locked\n");
    }
    return kExitOk;
}

void AddEpcCommands(CLI::App& app, const Global& g, int& result) {
    auto* epc = app.add_subcommand(
        "epc", "Decode an EPC to its GS1 names, or encode a URI or element string (no reader)");
    epc->require_subcommand(1, 1);

    auto* decode = epc->add_subcommand(
        "decode", "Print scheme, filter, tag URI, pure-identity URI, element string, raw URI");
    // Bound to the options; the one parse of the program fills them.
    static std::vector<std::string> hexes;
    static std::string format = "json", pc;
    decode->add_option("HEX", hexes, "EPC bank words after the PC, in hex")->required();
    decode->add_option("--format", format, "json (one object per line) or text")
        ->check(CLI::IsMember({"json", "text"}));
    decode->add_option("--pc", pc, "The tag's PC word (4 hex digits): its length and toggle bit");
    decode->callback([&result] { result = RunEpcDecode(hexes, pc, format == "text"); });
    decode->footer(
        "\nExamples:\n  zarnctl epc decode 3074257BF7194E4000001A85\n"
        "  zarnctl epc decode --format text 3074257BF7194E4000001A85 E2003412012345678900ABCD\n"
        "A tag that is not a GS1 EPC gets a null scheme, its reason and its raw URI.\n");

    auto* encode = epc->add_subcommand(
        "encode", "Print the EPC hex of a tag URI, pure-identity URI or element string");
    static EpcEncodeArgs args;
    encode->add_option("INPUT", args.input, "urn:epc:tag:..., urn:epc:id:... or (01)...(21)...")
        ->required();
    encode->add_option("--filter", args.filter, "Filter value (default: the tag URI's, else 0)")
        ->check(CLI::Range(0, 63));
    encode->add_option("--scheme", args.scheme,
                       "SGTIN-96, SGTIN-198, SGTIN+, ... (default: the smallest that fits)");
    encode
        ->add_option("--company-prefix-length", args.companyPrefixLength,
                     "Digits of the GS1 Company Prefix in an element string")
        ->check(CLI::Range(6, 12));
    encode->add_flag("--json", args.json, "One JSON object with the hex, the PC word and scheme");
    encode->callback([&result] { result = RunEpcEncode(args); });
    encode->footer(
        "\nExamples:\n  zarnctl epc encode urn:epc:tag:sgtin-96:3.0614141.812345.6789\n"
        "  zarnctl epc encode urn:epc:id:sgtin:0614141.812345.6789 --filter 1 --json\n"
        "  zarnctl epc encode '(01)80614141123458(21)6789' --company-prefix-length 7\n"
        "  zarnctl epc encode '(01)80614141123458(21)6789' --scheme SGTIN+\n"
        "Input the standard refuses: exit 2, the reason on standard error.\n");

    auto* commission = app.add_subcommand(
        "commission", "Write a tag's EPC from a URI or element string, read it back, lock it");
    static CommissionArgs c;
    commission->add_option("--to", c.target.input, "urn:epc:tag:..., urn:epc:id:... or (01)...")
        ->required();
    commission->add_option("--match", c.match, "The tag's present EPC (hex, whole words)");
    commission->add_flag("--all", c.all, "Every tag the antennas reach (instead of --match)");
    commission->add_option("--filter", c.target.filter, "Filter value (default: the URI's, else 0)")
        ->check(CLI::Range(0, 63));
    commission->add_option("--scheme", c.target.scheme, "SGTIN-96, SGTIN-198, SGTIN+, ...");
    commission
        ->add_option("--company-prefix-length", c.target.companyPrefixLength,
                     "Digits of the GS1 Company Prefix in an element string")
        ->check(CLI::Range(6, 12));
    commission->add_flag("--lock", c.lock, "Lock the EPC bank after the read-back");
    commission->add_option("--access-password", c.accessPassword,
                           "Write this access password (8 hex digits) and lock with it");
    commission->add_option("--password", c.password, "The tag's present access password");
    commission->add_option("--antennas", c.antennas, "Antennas: 1,2,5-8")->capture_default_str();
    commission->callback([&result, &g] { result = RunCommission(g, c); });
    commission->footer(
        "\nExamples:\n  zarnctl -c 192.168.1.116:9090 commission --to "
        "urn:epc:id:sgtin:0614141.812345.6789 --filter 3 --match E2000000000000000000001A\n"
        "  zarnctl -c 192.168.1.116:9090 commission --to '(01)80614141123458(21)6789' "
        "--company-prefix-length 7 --match E2000000000000000000001A --lock --access-password "
        "1234ABCD\n");
}

}  // namespace zarn::cli
