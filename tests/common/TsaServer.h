#pragma once
// A real timestamp service for the tests: tests/common/tsa_server.py (openssl ts
// -reply behind HTTP) on 127.0.0.1 with its own test CA, started here and stopped
// when the object goes. The path of the URL chooses the answer (see the script).
//
//   testutil::TsaServer tsa;
//   ASSERT_TRUE(tsa.ok()) << tsa.log();
//   ... tsa.url("good"), tsa.url("wrong-imprint"), tsa.caPath() ...
//
// TsaOptions issue the service's certificate under another CA (e.g. the demo card's
// intermediate, see PkiServices.h) with revocation addresses of its services.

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

struct TsaOptions {
    int maxRequests = 50;      // the service answers no more than this many (later ones get 503)
    std::string issuerCert;    // PEM; empty: the service's own test CA
    std::string issuerKey;
    std::string chain;         // the issuer's chain up to its root (becomes caPath())
    std::string caConfig;      // the issuer's `openssl ca` configuration, whose index learns the certificate
    std::string ocspUrl;       // AIA OCSP of the service's certificate
    std::string crlUrl;        // its CRL distribution point
};

class TsaServer {
public:
    explicit TsaServer(int maxRequests = 50) : TsaServer(TsaOptions{maxRequests, {}, {}, {}, {}, {}, {}}) {}
    explicit TsaServer(const TsaOptions& o) {
        // Requests to 127.0.0.1 never go through a proxy of the environment.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        int in[2], out[2];
        // Close-on-exec, so that processes started later do not hold the service's input open.
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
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
        const std::string count = std::to_string(o.maxRequests);
        const std::string folder = dir.path() + "/tsa";
        std::vector<std::string> args = {"/usr/bin/python3", script, folder, count};
        auto option = [&](const char* name, const std::string& value) {
            if (value.empty()) return;
            args.push_back(name);
            args.push_back(value);
        };
        if (!o.issuerCert.empty()) {
            args.insert(args.end(), {"--issuer", o.issuerCert, o.issuerKey});
            option("--chain", o.chain);
            option("--ca-config", o.caConfig);
        }
        option("--ocsp-url", o.ocspUrl);
        option("--crl-url", o.crlUrl);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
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
    // The test CA that issued the service's certificate (with TsaOptions: the chain given).
    std::string caPath() const { return dir.path() + "/tsa/tsa-ca.pem"; }
    // The service's own certificate.
    std::string certPath() const { return dir.path() + "/tsa/tsa.pem"; }
    // Requests the service took so far for a mode.
    size_t requests(const std::string& mode) const {
        const std::string all = slurp(dir.path() + "/tsa/requests");
        size_t n = 0;
        for (size_t p = 0; (p = all.find(mode + "\n", p)) != std::string::npos; p += mode.size() + 1)
            if (p == 0 || all[p - 1] == '\n') ++n;
        return n;
    }

private:
    TempDir dir;
    pid_t pid = -1;
    int input = -1;
    int port = 0;
    std::string firstLine;
};

} // namespace testutil
