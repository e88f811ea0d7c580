// Simulator processes for the bench programs, so that the CPU and memory a
// bench measures are this process's own (the library's), not the reader's.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace zarn::bench {

class SimProcess {
public:
    // Starts `program` with `--listen 127.0.0.1:0` and `args`, and reads the
    // port it printed. Started() is false when it did not come up.
    SimProcess(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {program, "--listen", "127.0.0.1:0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[128] = {};
        char address[64] = {};
        int port = 0;
        if (stream && std::fgets(line, sizeof line, stream) &&
            std::sscanf(line, "listening on %63[^:]:%d", address, &port) == 2) {
            port_ = port;
            connectString_ = std::string(address) + ":" + std::to_string(port);
        }
        if (stream) std::fclose(stream);
    }
    ~SimProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Started() const { return pid_ > 0 && port_ > 0; }
    int Port() const { return port_; }
    const std::string& ConnectString() const { return connectString_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string connectString_;
};

}  // namespace zarn::bench
