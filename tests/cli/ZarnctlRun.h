// Runs the built zarnctl through the shell with its output in files: for
// commands that end by themselves (no reader, or a simulator of the test).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::cli::test {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// Single-quotes each argument for the shell.
inline std::string Quote(const std::string& arg) {
    std::string q(1, '\'');
    for (char c : arg) {
        if (c == '\'') {
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    q.push_back('\'');
    return q;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Outcome Zarnctl(const std::vector<std::string>& args) {
    // A folder of its own for each run: suites run side by side, and a name
    // shared by two of them would let one read the other's output.
    std::string dir = testing::TempDir() + "zarnctl-run-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << dir << " failed";
        return {};
    }
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    std::string command = Quote(ZARNCTL_PATH);
    for (const std::string& a : args) command.append(1, ' ').append(Quote(a));
    command.append(" >").append(Quote(out)).append(" 2>").append(Quote(err));
    command.append(" </dev/null");
    Outcome run;
    int status = std::system(command.c_str());
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Slurp(out);
    run.err = Slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir.c_str());
    return run;
}

}  // namespace zarn::cli::test
