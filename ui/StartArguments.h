#pragma once
// What the command line asks of the main window; the application reads it, the window
// applies it once.

#include <wx/string.h>

#include <wx/arrstr.h>

struct CommandLineValues {
    wxString directory;  // the first document or folder
    // Every document or folder given: one folder, or any number of PDF documents (the
    // desktop's "open with" passes several).
    wxArrayString documents;
    bool qualified = true;
    bool convert = false;
    wxString reason;
    wxString location;
    wxString targetDir;
};
