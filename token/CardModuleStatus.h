#pragma once
// What the card module (libqsealp11) found when it was started: its configuration file and
// the PKCS#11 module named there, and which of them is missing. The programs ask it through
// the module's entry point "qsealp11_status" (beside the PKCS#11 ones) to say what is missing.

extern "C" {

enum QsealModuleProblem {
    QSEAL_MODULE_READY = 0,
    QSEAL_NO_CONFIGURATION = 1,   // no configuration file found (config: where it was looked for)
    QSEAL_BAD_CONFIGURATION = 2,  // the file names no module, or a pinentry without its path
    QSEAL_MODULE_MISSING = 3,     // the PKCS#11 module named there cannot be loaded
};

struct QsealModuleStatus {
    int problem;
    char config[1024];  // the configuration file used, NUL-terminated (cut when longer)
    char module[1024];  // the PKCS#11 module it names
};

typedef void (*QsealModuleStatusFn)(QsealModuleStatus* out);

} // extern "C"
