#pragma once
// Thin stand-ins for the operating-system facilities the program expects.

#include <cstdint>
#include <string>

namespace Tarvik { namespace platform {

// Value of an environment variable, or empty when unset.
std::string getEnv(const char* name);
bool hasEnv(const char* name);

// The user's application-data folder: $APPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::string userDataFolder();

// Machine-wide config root (stand-in for HKLM): $QUILLMARK_MACHINE_ROOT,
// else $XDG_CONFIG_HOME/quillmark-machine, else ~/.config/quillmark-machine.
std::string machineConfigRoot();

// mkdir -p; true when the folder exists afterwards.
bool makeDirectories(const std::string& path);

// Diagnostic sink: silent unless QUILLMARK_DEBUG_STDERR is set to a non-empty value other than "0".
void debugOutput(const std::string& text);

// Folder of the running executable, without trailing separator.
std::string executableDir();

// Login name of the current user.
std::string userLogin();

// Creation time stand-in (modification time), seconds since the epoch; false when unreadable.
bool fileTime(const std::string& path, int64_t& seconds);

}} // namespace Tarvik::platform
