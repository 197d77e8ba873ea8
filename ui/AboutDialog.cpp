#include "ui/AboutDialog.h"
#include "ui/Messages.h"

#include "ui/Art.h"
#include "ui/MainFrame.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(CAboutDialog, wxDialog)
    EVT_BUTTON(CAboutDialog::ID_OK, CAboutDialog::OnOk)
wxEND_EVENT_TABLE()

const char* const kOpenSslAcknowledgement[2] = {
    "This product includes software developed by the OpenSSL Project for use in the OpenSSL Toolkit.",
    "(http://www.openssl.org/)"};

CAboutDialog::CAboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption)
    : wxDialog(parent, id, wxTr("\xC3\x9C" "ber ") + caption) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(new wxStaticBitmap(this, wxID_ANY, art::About()), 0, wxALL, 10);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    m_title = new wxStaticText(this, wxID_ANY, caption);
    m_title->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    texts->Add(m_title, 0, wxBOTTOM, 6);
    texts->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, wxBOTTOM, 6);
    texts->Add(new wxStaticLine(this), 0, wxEXPAND | wxBOTTOM, 6);
    texts->Add(new wxStaticText(this, wxID_ANY, "Quillmark " + CMainFrame::GetFileVersionString()), 0);
    texts->Add(new wxStaticText(this, wxID_ANY, "Tarvik GmbH"), 0);
    texts->Add(new wxStaticText(this, wxID_ANY, wxTr("Viele PDF-Dokumente in einem Lauf mit der Chipkarte signieren")), 0,
               wxBOTTOM, 6);
    texts->Add(new wxStaticLine(this), 0, wxEXPAND | wxBOTTOM, 6);
    texts->Add(new wxStaticText(this, wxID_ANY, kOpenSslAcknowledgement[0]), 0);
    texts->Add(new wxStaticText(this, wxID_ANY, kOpenSslAcknowledgement[1]), 0);
    head->Add(texts, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 10);
    top->Add(head, 1, wxEXPAND);
    auto* ok = new wxButton(this, ID_OK, "&Ok");
    top->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    SetAffirmativeId(ID_OK);
    SetEscapeId(ID_OK);
    ok->SetFocus();
}

void CAboutDialog::OnOk(wxCommandEvent&) {
    if (IsModal()) EndModal(wxID_OK);
    else Hide();
}
