#pragma once
// Configuration of the qsealp11 module.
//
// Location: the file named by the environment variable QSEALP11_CONF, otherwise
// ${XDG_CONFIG_HOME:-$HOME/.config}/Tarvik GmbH/qsealp11.conf.
// Format: one "key = value" per line; '#' starts a comment line. Keys:
//   module   = path of the real PKCS#11 module (required)
//   pinentry = absolute path of a pinentry program (Assuan GETPIN), for real cards
//   pin-file = path of a file holding the PIN, demo and test tokens only; it must be
//              a regular file owned by the user and readable by the user alone
//   trace    = path of a file to which every entry point the program calls is appended
//              (created private; a symbolic link there is not followed)
//   fault    = faults for tests (only the test build's module, built with QSEALP11_FAULTS,
//              reads them), each on a "fault =" line of its own:
//              sign-refused [N]  the card refuses every signature after the first N
//              removed N         the card is pulled out after N signatures
//              swapped N LABEL   the token labelled LABEL stays hidden until the card is
//                                pulled at the N-th signature; then only it is listed
//                                (another person's card in the same reader)
//              session-closed N  after N signatures the module drops the program's
//                                session once (the card stays); later calls on it fail
//              pin-count-low, pin-final-try, pin-locked: the card reports that PIN state
//              pinpad            the card reports a protected authentication path; the
//                                PIN file stands in for the holder at the pad
//   module-trace = path of a file to which every call the module makes of the real module is
//              appended, one name a line (test build only): each is a round trip to a card or
//              HSM behind a network
// A token with a protected authentication path (pinpad) needs neither PIN source.

#include <string>

namespace qsealp11 {

struct Config {
    std::string path;
    std::string module;
    std::string pinentry;
    std::string pinFile;
    std::string trace;
    std::string moduleTrace;
    bool faultSignRefused = false;
    unsigned long refuseAfter = 0;    // signatures before the card refuses
    bool faultRemoved = false;
    unsigned long removedAfter = 0;   // signatures before the card is pulled out
    bool faultSwapped = false;
    unsigned long swappedAfter = 0;   // signatures before the card is exchanged
    std::string swapLabel;            // the token that takes its place
    bool faultSessionClosed = false;
    unsigned long sessionClosedAfter = 0;  // signatures before the program's session is dropped
    bool faultPinpad = false;
    unsigned long pinFlags = 0;       // token flags the card reports besides its own
};

std::string defaultConfigPath();
// "qsealp11.conf" beside the module itself: used when the user has none.
std::string shippedConfigPath();
// Reads the config named by QSEALP11_CONF or the default one; false with a reason.
bool loadConfig(Config& cfg, std::string& error);

} // namespace qsealp11
