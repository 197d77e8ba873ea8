#pragma once
// A fresh demo card (SoftHSM2 behind the qsealp11 module) in a temporary folder, made
// by tools/demo-token.sh; the environment points at it while the object lives.
//
//   testutil::DemoToken card;
//   ASSERT_TRUE(card.ok()) << card.log();
//   Tarvik::acPKCS11 p11;  // finds the card through QSEALP11_CONF
//   ... card.casPath() is the demo chain (root + intermediate) ...
//   card.addConfigLine("fault = sign-refused");  // read at the module's next C_Initialize

#include "common/Process.h"
#include "common/TempDir.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace testutil {

class DemoToken {
public:
    // extraArgs: further options of tools/demo-token.sh, e.g. {"--holder", "J\u00fcrgen Gr\u00f6\u00df"}.
    explicit DemoToken(const std::vector<std::string>& extraArgs = {}) {
        std::vector<std::string> args = {"bash", std::string(QUILL_SOURCE_DIR) + "/tools/demo-token.sh", "--dir",
                                         tmp.path() + "/card", "--print-env"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        ProcessResult r = runProcess(args);
        output = r.output;
        if (r.status != 0) return;
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string prefix = "export ";
            size_t eq = line.find('=');
            if (line.compare(0, prefix.size(), prefix) != 0 || eq == std::string::npos) continue;
            std::string name = line.substr(prefix.size(), eq - prefix.size());
            // Paths of a temporary folder need no shell quoting.
            std::string value = line.substr(eq + 1);
            const char* old = std::getenv(name.c_str());
            saved.emplace(name, old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
            setenv(name.c_str(), value.c_str(), 1);
            vars[name] = value;
        }
        good = vars.count("QSEALP11_CONF") && vars.count("SOFTHSM2_CONF") && vars.count("QUILL_DEMO_CAS");
    }
    ~DemoToken() {
        for (const auto& s : saved) {
            if (s.second.first) setenv(s.first.c_str(), s.second.second.c_str(), 1);
            else unsetenv(s.first.c_str());
        }
    }
    DemoToken(const DemoToken&) = delete;
    DemoToken& operator=(const DemoToken&) = delete;

    bool ok() const { return good; }
    const std::string& log() const { return output; }
    std::string dir() const { return tmp.path() + "/card"; }
    std::string casPath() const { return var("QUILL_DEMO_CAS"); }
    std::string configPath() const { return var("QSEALP11_CONF"); }
    std::string pinFile() const { return dir() + "/pin"; }
    // PEM of a demo certificate: "root", "inter", "sig" or "ekey".
    std::string certPath(const std::string& name) const { return dir() + "/certs/" + name + ".pem"; }
    // A scratch folder beside the card for the test's own files.
    std::string scratch(const std::string& name) const { return tmp / name; }

    void addConfigLine(const std::string& line) const {
        std::string text = slurp(configPath());
        spit(configPath(), text + line + "\n");
    }
    void setConfigValue(const std::string& key, const std::string& value) const {
        std::istringstream in(slurp(configPath()));
        std::string out, line;
        while (std::getline(in, line))
            if (line.compare(0, key.size() + 1, key + " ") != 0 && line.compare(0, key.size() + 1, key + "=") != 0)
                out += line + "\n";
        spit(configPath(), out + key + " = " + value + "\n");
    }

private:
    std::string var(const std::string& name) const {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    }

    TempDir tmp;
    bool good = false;
    std::string output;
    std::map<std::string, std::string> vars;
    std::map<std::string, std::pair<bool, std::string>> saved;
};

} // namespace testutil
