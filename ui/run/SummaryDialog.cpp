#include "ui/run/SummaryDialog.h"
#include "ui/Messages.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

CSummaryDialog::CSummaryDialog(wxWindow* parent, const wxString& text, bool problem,
                               const std::vector<Failure>& failed)
    : wxDialog(parent, wxID_ANY, problem ? wxTr("Warnung") : wxTr("Signieren beendet"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY,
                                wxArtProvider::GetBitmap(problem ? wxART_WARNING : wxART_INFORMATION, wxART_MESSAGE_BOX)),
             0, wxALL, 10);
    m_text = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_text->SetLabelText(text);
    row->Add(m_text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    top->Add(row, 0, wxEXPAND);
    if (!failed.empty()) {
        m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
        m_list->AppendColumn(wxTr("Dokument"));
        m_list->AppendColumn(wxTr("Grund"));
        for (const Failure& f : failed) {
            const long item = m_list->InsertItem(m_list->GetItemCount(), wxFileName(f.path).GetFullName());
            m_list->SetItem(item, 1, f.reason);
        }
        m_list->SetColumnWidth(0, wxLIST_AUTOSIZE);
        m_list->SetColumnWidth(1, wxLIST_AUTOSIZE);
        // At most about twelve lines high and half the screen wide; the rest scrolls.
        const wxRect screen = wxDisplay(parent ? parent : static_cast<wxWindow*>(this)).GetClientArea();
        const int line = GetCharHeight() + 8;
        const int lines = static_cast<int>(std::min<size_t>(failed.size(), 12));
        const int width = std::min(screen.width / 2, std::max(420, m_list->GetColumnWidth(0) +
                                                                       m_list->GetColumnWidth(1) + 30));
        m_list->SetMinSize(wxSize(width, std::min(screen.height / 2, line * (lines + 2))));
        top->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    }
    auto* ok = new wxButton(this, wxID_OK, "&OK");
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    SetEscapeId(wxID_OK);
    CentreOnParent();
    ok->SetFocus();
}

wxString CSummaryDialog::GetText() const { return m_text->GetLabelText(); }

std::vector<wxString> CSummaryDialog::GetListed() const {
    std::vector<wxString> out;
    for (long i = 0; m_list && i < m_list->GetItemCount(); ++i)
        out.push_back(m_list->GetItemText(i, 0) + ": " + m_list->GetItemText(i, 1));
    return out;
}
