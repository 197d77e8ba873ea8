#pragma once
// The desktop's file associations (XDG shared MIME database and desktop entries)
// and starting programs with an argument vector, never through a shell.

#include <wx/string.h>

#include <vector>

namespace Tarvik { namespace platform {

// MIME type registered for a file extension (without the dot, any case); empty when none.
wxString MimeTypeForExtension(const wxString& ext);

// Argument vector that opens `file` with the default application of `mimeType`;
// empty when no application is associated. Entries named in passOver (a desktop entry's
// id, or a program by its name or path) are passed over, as if not installed.
std::vector<wxString> OpenCommandFor(const wxString& mimeType, const wxString& file,
                                     const std::vector<wxString>& passOver = {});

// Splits a desktop entry's Exec value into arguments and puts `file` in place of its
// file field codes (appended when it has none). The file name is never re-parsed.
std::vector<wxString> ExpandExec(const wxString& exec, const wxString& file, const wxString& name = wxString(),
                                 const wxString& entryPath = wxString());

// Starts the program without waiting; false when it could not be started.
bool StartDetached(const std::vector<wxString>& argv);

// Version of this build as "major.minor.build.revision".
wxString BuildVersionString();

}} // namespace Tarvik::platform
