#pragma once
// Modal message boxes of the workbench.

#include <wx/string.h>

class wxWindow;

// OK box: error ("Fehler", error icon) or warning ("Warnung", information icon).
void ShowMessage(wxWindow* parent, const wxString& text, bool error);
void ShowWarning(wxWindow* parent, const wxString& text);
