#pragma once
// Modal message boxes of the workbench: one kind of box for every message, with the
// icon of its kind, German button labels in GTK's order and the affirmative button as
// the default (Enter), Escape for the other.

#include "support/Messages.h"

#include <wx/string.h>

// A text of the catalogue as the window shows it: the sources' German, or the language the
// locale asks for; wxTrn the form that fits n.
inline wxString wxTr(const char* text) { return wxString::FromUTF8(Tarvik::tr(text)); }
inline wxString wxTrn(const char* one, const char* many, unsigned long n) {
    return wxString::FromUTF8(Tarvik::trn(one, many, n));
}

class wxWindow;

// As wxMessageBox: style wxOK, wxYES_NO, wxOK | wxCANCEL with an icon flag; returns wxOK,
// wxYES, wxNO or wxCANCEL.
int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style);
// OK box: error ("Fehler", error icon) or warning ("Warnung", warning icon).
void ShowMessage(wxWindow* parent, const wxString& text, bool error);
void ShowWarning(wxWindow* parent, const wxString& text);
