#pragma once
// What the command line asks of the main window; the application reads it, the window
// applies it once.

#include <wx/string.h>

struct CommandLineValues {
    wxString directory;
    bool qualified = true;
    bool convert = false;
    wxString reason;
    wxString location;
    wxString targetDir;
};
