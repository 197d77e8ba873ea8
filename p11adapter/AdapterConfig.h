#pragma once
// Configuration of the qsealp11 module.
//
// Location: the file named by the environment variable QSEALP11_CONF, otherwise
// ${XDG_CONFIG_HOME:-$HOME/.config}/Tarvik GmbH/qsealp11.conf.
// Format: one "key = value" per line; '#' starts a comment line. Keys:
//   module   = path of the real PKCS#11 module (required)
//   pinentry = path of a pinentry program (Assuan GETPIN), for real cards
//   pin-file = path of a file holding the PIN, demo and test tokens only; it must be
//              a regular file owned by the user and readable by the user alone
//   trace    = path of a file to which every entry point the program calls is appended
//   fault    = sign-refused: the card refuses every signature (for tests)
// A token with a protected authentication path (pinpad) needs neither PIN source.

#include <string>

namespace qsealp11 {

struct Config {
    std::string path;
    std::string module;
    std::string pinentry;
    std::string pinFile;
    std::string trace;
    bool faultSignRefused = false;
};

std::string defaultConfigPath();
// Reads the config named by QSEALP11_CONF or the default one; false with a reason.
bool loadConfig(Config& cfg, std::string& error);

} // namespace qsealp11
