#include "ui/Messages.h"

#include <wx/msgdlg.h>

void ShowMessage(wxWindow* parent, const wxString& text, bool error) {
    wxMessageBox(text, error ? "Fehler" : "Warnung", wxOK | (error ? wxICON_ERROR : wxICON_INFORMATION), parent);
}

void ShowWarning(wxWindow* parent, const wxString& text) { ShowMessage(parent, text, false); }
