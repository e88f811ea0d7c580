#include "cli/Epc.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ZarnReaderAPI.h"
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

void AddEpcCommands(CLI::App& app, int& result) {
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
}

}  // namespace zarn::cli
