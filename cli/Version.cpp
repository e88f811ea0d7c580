#include "cli/Version.h"

#include "ZarnReaderAPI.h"

namespace zarn::cli {

std::string VersionOfLibraryFile(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t so = name.find(".so.");
    if (so == std::string::npos) return "";
    const std::string version = name.substr(so + 4);
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return "";
    return version;
}

std::string VersionText() {
    std::string text = "zarnctl " ZR_API_VERSION_STRING "\n";
    const std::string file = LoadedLibraryFile();
    const std::string version = VersionOfLibraryFile(file);
    text += "ZarnReaderAPI " +
            (version.empty() ? std::string("(version not in its file name)") : version);
    if (!file.empty()) text += " (" + file + ")";
    text += "\nbuilt with the ZarnReaderAPI " ZR_API_VERSION_STRING " header";
    return text;
}

}  // namespace zarn::cli
