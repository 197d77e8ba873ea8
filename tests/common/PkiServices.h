#pragma once
// A demo card whose CAs run real revocation services on this machine, for the tests:
// two `openssl ocsp` responders (the root's, answering for the intermediate and signing
// with the root's key; the intermediate's, answering for the card certificates and the
// timestamp service's and signing with a delegated responder certificate), an HTTP
// server for both CRLs, and a timestamp service whose certificate the intermediate
// issued with the same OCSP and CRL addresses. Everything stops with the object.
//
//   testutil::PkiServices pki;
//   ASSERT_TRUE(pki.ok()) << pki.log();
//   X509* sig = ...read pki.certPath("sig")...;     // carries pki.ocspUrl() and pki.crlUrl("inter")
//   pki.revoke("sig");                              // index, CRL and responder updated
//   pki.stopOcsp();                                 // from now on only the CRLs answer
//   ... pki.casPath() (root + intermediate), pki.tsaUrl(), pki.card() (the DemoToken) ...

#include "common/DemoToken.h"
#include "common/Process.h"
#include "common/TempDir.h"
#include "common/TsaServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testutil {

// One program running in the background, its output in a log file; it is ready when
// that log shows a given text. Stopped with SIGTERM; with ownGroup, in a process group of its
// own that is stopped whole (a server that starts a process per client).
class BackgroundService {
public:
    BackgroundService() = default;
    BackgroundService(std::vector<std::string> args, std::string logPath, std::string readyText, bool ownGroup = false)
        : args(std::move(args)), logPath(std::move(logPath)), readyText(std::move(readyText)), ownGroup(ownGroup) {}
    ~BackgroundService() { stop(); }
    BackgroundService(const BackgroundService&) = delete;
    BackgroundService& operator=(const BackgroundService&) = delete;

    bool start() {
        stop();
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, log, 1);
        posix_spawn_file_actions_adddup2(&fa, log, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (ownGroup) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(log);
        if (rc != 0) {
            pid = -1;
            return false;
        }
        // No probing connection: `openssl ocsp` spins on one closed without a request.
        for (int i = 0; i < 200; ++i) {
            if (slurp(logPath).find(readyText) != std::string::npos) return true;
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return false;
    }
    void stop() {
        if (pid <= 0) return;
        kill(ownGroup ? -pid : pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
    }
    bool running() const { return pid > 0; }
    std::string log() const { return slurp(logPath); }

private:
    std::vector<std::string> args;
    std::string logPath;
    std::string readyText;
    bool ownGroup = false;
    pid_t pid = -1;
};

class PkiServices {
public:
    PkiServices() {
        // The ports are free when chosen, but a test running beside may take one before a
        // service binds it: then everything is made again on other ports.
        for (int attempt = 0; attempt < 4 && !good; ++attempt) {
            if (attempt > 0) tearDown();
            setUp();
            if (!good && problem.find("Address already in use") == std::string::npos) return;
        }
    }
    ~PkiServices() { tearDown(); }
    PkiServices(const PkiServices&) = delete;
    PkiServices& operator=(const PkiServices&) = delete;

    bool ok() const { return good; }
    std::string log() const { return problem; }
    DemoToken& card() { return *card_; }

    // "root", "inter", "sig", "ekey" (the card's), "ocsp" (the intermediate's delegated
    // responder) or "tsa" (the timestamp service's).
    std::string certPath(const std::string& name) const {
        if (name == "ocsp") return caDir() + "/ocsp.pem";
        if (name == "tsa") return tsa_->certPath();
        return card_->certPath(name);
    }
    // The CA keys ("root.key", "inter.key", "ocsp.key"), `openssl ca` files and CRLs (crl/).
    std::string caDir() const { return card_->dir() + "/ca"; }
    std::string rootPath() const { return certPath("root"); }
    std::string casPath() const { return card_->casPath(); }

    std::string ocspUrl() const { return "http://127.0.0.1:" + std::to_string(interPort) + "/"; }
    std::string rootOcspUrl() const { return "http://127.0.0.1:" + std::to_string(rootPort) + "/"; }
    std::string crlBase() const { return "http://127.0.0.1:" + std::to_string(crlPort); }
    // "inter" (the card certificates' CRL) or "root" (the intermediate's).
    std::string crlUrl(const std::string& ca) const { return crlBase() + "/" + ca + ".crl"; }
    std::string tsaUrl(const std::string& mode = "good") const { return tsa_->url(mode); }
    // The CAs a timestamp of tsaUrl() chains to: the demo chain.
    std::string tsaCaPath() const { return tsa_->caPath(); }

    // Revokes "sig", "ekey", "tsa" (at the intermediate) or "inter" (at the root) now, for
    // keyCompromise: the index, the CRL issued again, the responder restarted on it.
    bool revoke(const std::string& name) {
        const std::string ca = name == "inter" ? "root" : "inter";
        const std::string cnf = caDir() + "/" + ca + ".cnf";
        ProcessResult r = runProcess({"openssl", "ca", "-config", cnf, "-revoke", certPath(name), "-crl_reason",
                                      "keyCompromise"});
        if (r.status != 0) {
            problem = "revoke " + name + ": " + r.output;
            return false;
        }
        if (!issueCrl(ca)) return false;
        BackgroundService& responder = ca == "root" ? *rootOcsp : *interOcsp;
        if (!responder.running()) return true;  // stopped by the test: stays stopped
        return restart(responder, "OCSP responder of " + ca);
    }
    // Issues the CA's CRL ("root" or "inter") again from its index.
    bool issueCrl(const std::string& ca) {
        const std::string pem = logs / (ca + ".crl.pem");
        const std::string der = caDir() + "/crl/" + ca + ".crl";
        ProcessResult r = runProcess({"openssl", "ca", "-config", caDir() + "/" + ca + ".cnf", "-gencrl", "-out", pem});
        if (r.status == 0) r = runProcess({"openssl", "crl", "-in", pem, "-outform", "DER", "-out", der + ".new"});
        if (r.status != 0 || std::rename((der + ".new").c_str(), der.c_str()) != 0) {
            problem = "CRL of " + ca + ": " + r.output;
            return false;
        }
        return true;
    }

    // Both responders.
    void stopOcsp() {
        rootOcsp->stop();
        interOcsp->stop();
    }
    bool startOcsp() { return restart(*rootOcsp, "OCSP responder of root") && restart(*interOcsp, "OCSP responder of inter"); }
    void stopCrl() { crl->stop(); }
    bool startCrl() { return restart(*crl, "CRL server"); }

private:
    void setUp() {
        int ports[3] = {0, 0, 0};
        if (!freePorts(ports, 3)) {
            problem = "no free ports on 127.0.0.1";
            return;
        }
        interPort = ports[0];
        rootPort = ports[1];
        crlPort = ports[2];
        card_.reset(new DemoToken({"--ocsp-url", ocspUrl(), "--root-ocsp-url", rootOcspUrl(), "--crl-url", crlBase()}));
        if (!card_->ok()) {
            problem = "demo card: " + card_->log();
            return;
        }
        // The timestamp service first: its certificate must be in the index the responder reads.
        TsaOptions t;
        t.issuerCert = card_->certPath("inter");
        t.issuerKey = caDir() + "/inter.key";
        t.chain = casPath();
        t.caConfig = caDir() + "/inter.cnf";
        t.ocspUrl = ocspUrl();
        t.crlUrl = crlUrl("inter");
        t.maxRequests = 1000;
        tsa_.reset(new TsaServer(t));
        if (!tsa_->ok()) {
            problem = tsa_->log();
            return;
        }
        const std::string openssl = "/usr/bin/openssl";
        rootOcsp.reset(new BackgroundService(
            {openssl, "ocsp", "-index", caDir() + "/root.index", "-port", std::to_string(rootPort), "-CA",
             certPath("root"), "-rsigner", certPath("root"), "-rkey", caDir() + "/root.key", "-nmin", "60",
             "-ignore_err"},
            logs / "ocsp-root.log", "ACCEPT"));
        interOcsp.reset(new BackgroundService(
            {openssl, "ocsp", "-index", caDir() + "/inter.index", "-port", std::to_string(interPort), "-CA",
             certPath("inter"), "-rsigner", certPath("ocsp"), "-rkey", caDir() + "/ocsp.key", "-nmin", "60",
             "-ignore_err"},
            logs / "ocsp-inter.log", "ACCEPT"));
        crl.reset(new BackgroundService({"/usr/bin/python3", "-u", "-m", "http.server", std::to_string(crlPort), "--bind",
                                         "127.0.0.1", "--directory", caDir() + "/crl"},
                                        logs / "crl.log", "Serving HTTP"));
        if (!startOcsp() || !startCrl()) return;
        good = true;
    }
    void tearDown() {
        // Services before the card: their files are in the card's folder.
        if (rootOcsp) rootOcsp->stop();
        if (interOcsp) interOcsp->stop();
        if (crl) crl->stop();
        rootOcsp.reset();
        interOcsp.reset();
        crl.reset();
        tsa_.reset();
        card_.reset();
        problem.clear();
    }
    // Ports the kernel hands out now; the services bind them a moment later.
    static bool freePorts(int* ports, int n) {
        std::vector<int> fds;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
            if (fd >= 0) fds.push_back(fd);
            ports[i] = ok ? ntohs(a.sin_port) : 0;
        }
        for (int fd : fds) close(fd);
        return ok;
    }
    bool restart(BackgroundService& s, const std::string& what) {
        s.stop();
        if (s.start()) return true;
        problem = what + " did not start: " + s.log();
        return false;
    }

    TempDir logs;
    std::unique_ptr<DemoToken> card_;
    std::unique_ptr<TsaServer> tsa_;
    std::unique_ptr<BackgroundService> rootOcsp, interOcsp, crl;
    int interPort = 0, rootPort = 0, crlPort = 0;
    bool good = false;
    std::string problem;
};

} // namespace testutil
