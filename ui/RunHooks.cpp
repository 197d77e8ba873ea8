// Where the signing run plugs into the window. The run (run/wx) replaces these two
// definitions with its own; until then no token is listed and nothing is signed.
#include "ui/MainFrame.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/log.h>

void CMainFrame::FillTokenList() {
    m_tokenChoice->Clear();
    m_signButton->Enable(m_tokenChoice->GetCount() > 0);
}

void CMainFrame::OnBtnSignieren(wxCommandEvent&) {
    if (GetDocumentCount() == 0) wxLogError(L"Bitte erst Dokumente ausw\u00e4hlen");
}
