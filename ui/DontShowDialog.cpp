#include "ui/DontShowDialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(CDontShowDialog, wxDialog)
    EVT_BUTTON(CDontShowDialog::ID_YES, CDontShowDialog::OnYes)
    EVT_BUTTON(CDontShowDialog::ID_NO, CDontShowDialog::OnNo)
    EVT_CLOSE(CDontShowDialog::OnClose)
wxEND_EVENT_TABLE()

CDontShowDialog::CDontShowDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, caption, pos, size, style) {
    if (caption.empty()) SetTitle("Sicherheitshinweis");
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    m_text = new wxStaticText(this, wxID_ANY, wxEmptyString);
    row->Add(m_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    top->Add(row, 1, wxEXPAND);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    m_dontAsk = new wxCheckBox(this, wxID_ANY, "Diese Frage nicht mehr stellen");
    top->Add(m_dontAsk, 0, wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_YES, "&Ja"), 0, wxRIGHT, 10);
    buttons->Add(new wxButton(this, ID_NO, "&Nein"), 0);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(top);
    SetMinSize(size);
}

wxString CDontShowDialog::Message() const { return m_text->GetLabel(); }

void CDontShowDialog::OnYes(wxCommandEvent&) { EndModal(1); }
void CDontShowDialog::OnNo(wxCommandEvent&) { EndModal(0); }

void CDontShowDialog::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    else Destroy();
}

int CDontShowDialog::Ask(const wxString& key, const wxString& message, bool rememberNo) {
    m_text->SetLabel(message);
    Fit();
    Layout();
    wxConfigBase* config = wxConfigBase::Get();
    long stored = config->Read(key, -1L);
    if (!rememberNo && stored != wxID_YES) stored = -1;
    if (stored != -1) return static_cast<int>(stored);
    const int ended = ShowModal();
    const int answer = (ended == ID_YES || ended == 1) ? wxID_YES : wxID_NO;
    if (m_dontAsk->GetValue() && (rememberNo || answer == wxID_YES)) config->Write(key, static_cast<long>(answer));
    return answer;
}
