#include "ui/Messages.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

int ShowMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style) {
    // GTK's own message dialog shows no icon and stretches its button over the width;
    // wxWidgets' dialog draws the theme's icon and lays its buttons out as GTK dialogs do.
    if (!(style & wxICON_MASK)) style |= (style & wxYES_NO) ? wxICON_QUESTION : wxICON_INFORMATION;
    wxGenericMessageDialog dlg(parent, text, caption, style | wxCENTRE);
    dlg.SetYesNoCancelLabels(wxTr("&Ja"), wxTr("&Nein"), wxTr("&Abbrechen"));
    dlg.SetOKCancelLabels("&OK", wxTr("&Abbrechen"));
    switch (dlg.ShowModal()) {
    case wxID_YES: return wxYES;
    case wxID_NO: return wxNO;
    case wxID_CANCEL: return wxCANCEL;
    default: return wxOK;
    }
}

void ShowMessage(wxWindow* parent, const wxString& text, bool error) {
    ShowMessageBox(parent, text, error ? wxTr("Fehler") : wxTr("Warnung"), wxOK | (error ? wxICON_ERROR : wxICON_WARNING));
}

void ShowWarning(wxWindow* parent, const wxString& text) { ShowMessage(parent, text, false); }
