#include "ui/DontShowDialog.h"
#include "ui/Messages.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>

wxBEGIN_EVENT_TABLE(CDontShowDialog, wxDialog)
    EVT_BUTTON(CDontShowDialog::ID_YES, CDontShowDialog::OnYes)
    EVT_BUTTON(CDontShowDialog::ID_NO, CDontShowDialog::OnNo)
    EVT_CLOSE(CDontShowDialog::OnClose)
wxEND_EVENT_TABLE()

CDontShowDialog::CDontShowDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, caption, pos, size, style) {
    if (caption.empty()) SetTitle(wxTr("Sicherheitshinweis"));
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    m_text = new wxStaticText(this, wxID_ANY, wxEmptyString);
    texts->Add(m_text, 0, wxEXPAND | wxBOTTOM, 6);
    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    m_list->Hide();
    texts->Add(m_list, 1, wxEXPAND | wxBOTTOM, 6);
    m_question = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_question->Hide();
    texts->Add(m_question, 0, wxEXPAND);
    row->Add(texts, 1, wxALL | wxEXPAND, 10);
    top->Add(row, 1, wxEXPAND);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    m_dontAsk = new wxCheckBox(this, wxID_ANY, wxTr("Diese Frage nicht mehr &stellen"));
    top->Add(m_dontAsk, 0, wxALL, 10);
    // GTK's order: the answer that goes on at the right, and the default (Enter) with the
    // focus, so Enter never ticks the box; Escape says no.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_no = new wxButton(this, ID_NO, wxTr("&Nein"));
    m_yes = new wxButton(this, ID_YES, wxTr("&Ja"));
    buttons->Add(m_no, 0, wxRIGHT, 6);
    buttons->Add(m_yes, 0);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(top);
    SetMinSize(size);
    m_yes->SetDefault();
    SetEscapeId(ID_NO);
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        event.Skip();
        m_yes->SetFocus();
    });
}

wxString CDontShowDialog::Message() const { return m_message; }

void CDontShowDialog::OnYes(wxCommandEvent&) { EndModal(1); }
void CDontShowDialog::OnNo(wxCommandEvent&) { EndModal(0); }

void CDontShowDialog::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    else Destroy();
}

int CDontShowDialog::Ask(const wxString& key, const wxString& message, bool rememberNo) {
    m_message = message;
    // File and card names are text: an "&" in them is no mnemonic.
    m_text->SetLabelText(message);
    return AskNow(key, rememberNo);
}

int CDontShowDialog::AskAboutList(const wxString& key, const wxString& message, const wxArrayString& items,
                                  const wxString& question, bool rememberNo) {
    m_message = message + "\n";
    for (const wxString& item : items) m_message += item + "\n";
    m_message += "\n" + question;
    m_text->SetLabelText(message);
    m_list->Set(items);
    m_list->Show();
    m_question->SetLabelText(question);
    m_question->Show();
    // A few lines and up to a third of the screen high; the rest scrolls.
    const wxRect screen = wxDisplay(GetParent() ? GetParent() : static_cast<wxWindow*>(this)).GetClientArea();
    const int line = m_list->GetCharHeight() + 10;
    const int lines = static_cast<int>(std::min<size_t>(std::max<size_t>(items.size(), 3), 10));
    m_list->SetMinSize(wxSize(std::min(screen.width / 2, std::max(360, m_list->GetBestSize().x + 20)),
                              std::min(screen.height / 3, line * lines)));
    return AskNow(key, rememberNo);
}

int CDontShowDialog::AskNow(const wxString& key, bool rememberNo) {
    Fit();
    Layout();
    CentreOnParent();
    wxConfigBase* config = wxConfigBase::Get();
    long stored = config->Read(key, -1L);
    if (!rememberNo && stored != wxID_YES) stored = -1;
    if (stored != -1) return static_cast<int>(stored);
    const int ended = ShowModal();
    const int answer = (ended == ID_YES || ended == 1) ? wxID_YES : wxID_NO;
    if (m_dontAsk->GetValue() && (rememberNo || answer == wxID_YES)) config->Write(key, static_cast<long>(answer));
    return answer;
}
