#pragma once
// Modal message boxes of the workbench: one kind of box for every message, with the
// icon of its kind, German button labels in GTK's order and the affirmative button as
// the default (Enter), Escape for the other.

#include <wx/string.h>

class wxWindow;

// As wxMessageBox: style wxOK, wxYES_NO, wxOK | wxCANCEL with an icon flag; returns wxOK,
// wxYES, wxNO or wxCANCEL.
int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style);
// OK box: error ("Fehler", error icon) or warning ("Warnung", warning icon).
void ShowMessage(wxWindow* parent, const wxString& text, bool error);
void ShowWarning(wxWindow* parent, const wxString& text);
