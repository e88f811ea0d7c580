// What nearly every suite includes, compiled once and shared by all suites
// of a tree that turns it on (ZARN_PRECOMPILE in tests/CMakeLists.txt):
// GoogleTest's headers cost more to parse than most suites' own code. Each suite still includes
// what it uses; this only makes it cheap.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#endif
