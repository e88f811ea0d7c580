// zarnctl epc: what an EPC is (decode) and what EPC a URI or GS1 element
// string makes (encode), through the library's codec exports. Needs no
// reader.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zarn::cli {

struct Global;
struct TagRecord;

// The record with its EPC's pure-identity URI and element string (empty
// where the EPC has none: not GS1, a "+" scheme has no URI, a 6B tag).
TagRecord AddEpcNames(const TagRecord& record);

// Adds "epc decode", "epc encode" and "commission" to `app`; the command
// run stores its exit code in `result`. `g` is the connection commission
// opens, filled by the parse.
void AddEpcCommands(CLI::App& app, const Global& g, int& result);

// One decoded EPC per line, as JSON or as a text block; the exit code.
int RunEpcDecode(const std::vector<std::string>& hexes, const std::string& pc, bool text);

struct EpcEncodeArgs {
    std::string input;
    int filter = -1;
    std::string scheme;
    int companyPrefixLength = -1;
    bool json = false;
};

int RunEpcEncode(const EpcEncodeArgs& args);

// commission: the EPC of a URI or element string written with its PC length
// bits in one write to the tag --match picks (or --all), read back, and
// optionally given an access password and locked.
struct CommissionArgs {
    EpcEncodeArgs target;  // --to and its encoding options
    std::string match;     // the tag's present EPC, hex
    bool all = false;
    bool lock = false;
    std::string accessPassword;  // written to the reserved bank, used for the lock
    std::string password;        // the tag's present access password
    std::string antennas = "1";
};

int RunCommission(const Global& g, const CommissionArgs& args);

}  // namespace zarn::cli
