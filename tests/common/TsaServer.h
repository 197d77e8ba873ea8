#pragma once
// A real timestamp service for the tests: tests/common/tsa_server.py (openssl ts
// -reply behind HTTP) on 127.0.0.1 with its own test CA, started here and stopped
// when the object goes. The path of the URL chooses the answer (see the script).
//
//   testutil::TsaServer tsa;
//   ASSERT_TRUE(tsa.ok()) << tsa.log();
//   ... tsa.url("good"), tsa.url("wrong-imprint"), tsa.caPath() ...

#include "common/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testutil {

class TsaServer {
public:
    // maxRequests: the service answers no more than this many requests (later ones get 503).
    explicit TsaServer(int maxRequests = 50) {
        // Requests to 127.0.0.1 never go through a proxy of the environment.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string script = std::string(QUILL_SOURCE_DIR) + "/tests/common/tsa_server.py";
        const std::string count = std::to_string(maxRequests);
        const std::string folder = dir.path() + "/tsa";
        std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                                   const_cast<char*>(folder.c_str()), const_cast<char*>(count.c_str()), nullptr};
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            pid = -1;
            close(in[1]);
            close(out[0]);
            return;
        }
        input = in[1];
        // The first line is "port N" once the service listens.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') firstLine += c;
        close(out[0]);
        if (firstLine.compare(0, 5, "port ") == 0) port = std::atoi(firstLine.c_str() + 5);
    }
    ~TsaServer() {
        if (input >= 0) close(input);  // the service ends when its input closes
        if (pid > 0) {
            int st = 0;
            waitpid(pid, &st, 0);
        }
    }
    TsaServer(const TsaServer&) = delete;
    TsaServer& operator=(const TsaServer&) = delete;

    bool ok() const { return port > 0; }
    std::string log() const { return "timestamp service did not start: " + firstLine; }
    std::string url(const std::string& mode) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + mode; }
    // The test CA that issued the service's certificate.
    std::string caPath() const { return dir.path() + "/tsa/tsa-ca.pem"; }

private:
    TempDir dir;
    pid_t pid = -1;
    int input = -1;
    int port = 0;
    std::string firstLine;
};

} // namespace testutil
