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

// Adds "epc decode" and "epc encode" to `app`; the command run stores its
// exit code in `result`.
void AddEpcCommands(CLI::App& app, int& result);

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

}  // namespace zarn::cli
