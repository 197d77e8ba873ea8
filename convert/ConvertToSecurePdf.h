#pragma once
// The window's form of the secure-format conversion.

#include <wx/string.h>

// Path of the converted temporary file, or empty when the conversion failed.
wxString ConvertToSecurePdf(const wxString& input, int dpi);
