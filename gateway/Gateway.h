// The gateway process: the broker link, one worker per reader, periodic
// statistics, and the orderly stop on a signal.
#pragma once

#include <signal.h>

#include "gateway/Config.h"

namespace zarn::gateway {

// Runs until one of `signals` (blocked in every thread) arrives; then stops
// the inventories, publishes what is left and the offline statuses, and
// returns the exit code (0).
int RunGateway(const Config& config, const sigset_t& signals);

}  // namespace zarn::gateway
