// zarnctl capture: a transparent TCP relay between an application and a
// reader that records every frame, both ways, in a packet capture file
// (pcap, link type DLT_USER0; docs/simulator.md has the format).
#pragma once

#include <CLI/CLI.hpp>

namespace zarn::cli {

// Adds the capture command to `app`; its exit code goes to `result`.
void AddCaptureCommand(CLI::App& app, int& result);

}  // namespace zarn::cli
