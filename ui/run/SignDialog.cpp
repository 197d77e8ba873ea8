#include "ui/run/SignDialog.h"
#include "ui/Messages.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

wxDEFINE_EVENT(EVT_SIGN_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_SIGN_STEP, wxCommandEvent);

wxBEGIN_EVENT_TABLE(CSignDialog, wxDialog)
    EVT_BUTTON(CSignDialog::ID_BUTTON, CSignDialog::OnButton)
    EVT_CLOSE(CSignDialog::OnClose)
wxEND_EVENT_TABLE()

CProgressGauge::CProgressGauge(wxWindow* parent, const wxSize& size)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_NONE) {
    SetMinSize(size);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CProgressGauge::OnPaint, this);
}

void CProgressGauge::SetRange(int range) {
    m_range = range > 0 ? range : 1;
    m_value = std::min(m_value, m_range);
    Refresh();
}

void CProgressGauge::SetValue(int value) {
    m_value = std::max(0, std::min(value, m_range));
    Refresh();
    Update();
}

void CProgressGauge::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.DrawRectangle(0, 0, size.x, size.y);
    const int filled = static_cast<int>(static_cast<long long>(size.x - 2) * m_value / m_range);
    if (filled > 0) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
        dc.DrawRectangle(1, 1, filled, size.y - 2);
    }
}

CSignDialog::CSignDialog(wxWindow* parent)
    // Not above every other program: the card module's PIN prompt (another program) must
    // not open under it. As the main window's child it stays above the main window.
    : wxDialog(parent, wxID_ANY, wxTr("Signieren"), wxDefaultPosition, wxDefaultSize, wxCAPTION) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_countText = new wxStaticText(this, wxID_ANY, wxTr("Anzahl der Signaturen:"));
    top->Add(m_countText, 0, wxALL, 10);

    auto* rows = new wxFlexGridSizer(2, 3, 6, 8);
    rows->AddGrowableCol(1);
    auto* parserLabel = new wxStaticText(this, wxID_ANY, wxTr("Parser"));
    m_parserGauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(220, 15));
    m_parserText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    rows->Add(parserLabel, 0, wxALIGN_CENTER_VERTICAL);
    rows->Add(m_parserGauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    rows->Add(m_parserText, 0, wxALIGN_CENTER_VERTICAL);
    rows->Add(new wxStaticText(this, wxID_ANY, wxTr("Dokument")), 0, wxALIGN_CENTER_VERTICAL);
    m_docGauge = new CProgressGauge(this, wxSize(360, 15));
    rows->Add(m_docGauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    rows->AddSpacer(0);
    top->Add(rows, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    // A line of its own as wide as the window: "1400 / 1400: " and a long name fit whole;
    // only a name longer than that is shortened, in the middle.
    m_docText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(44 * GetCharWidth(), -1),
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    top->Add(m_docText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    // The parser gauge has nothing to show: the engine reports no progress within a document.
    parserLabel->Hide();
    m_parserGauge->Hide();
    m_parserText->Hide();

    m_status = new wxStaticText(this, wxID_ANY, wxTr("Die Dokumente werden signiert, bitte warten."));
    top->Add(m_status, 0, wxALL, 10);
    m_button = new wxButton(this, ID_BUTTON, wxTr("&Abbrechen"));
    // Escape stops the run as the button does.
    SetEscapeId(ID_BUTTON);
    m_button->SetToolTip(wxTr("Beendet den Lauf nach dem aktuellen Dokument"));
    top->Add(m_button, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    CentreOnParent();
}

void CSignDialog::SetCount(int count) {
    m_countText->SetLabel(wxString::Format(wxTr("Anzahl der Signaturen: %d"), count));
    m_docGauge->SetRange(count > 0 ? count : 1);
    m_docGauge->SetValue(0);
    Layout();
}

void CSignDialog::DocumentDone(int done, int total, const wxString& name) {
    if (m_docGauge->GetRange() != total && total > 0) m_docGauge->SetRange(total);
    m_docGauge->SetValue(done);
    m_docText->SetLabelText(wxString::Format("%d / %d: %s", done, total, name));
    m_docText->SetToolTip(m_docText->GetLabelText());
}

void CSignDialog::StepStarts(int current, int total, const wxString& name, const wxString& step) {
    m_docText->SetLabelText(wxString::Format(L"%d / %d: %s \u2013 %s \u2026", current, total, name, step));
    m_docText->SetToolTip(m_docText->GetLabelText());
}

void CSignDialog::OnButton(wxCommandEvent&) {
    m_cancel = true;
    m_button->Disable();
    m_status->SetLabel(wxTr("Der Lauf endet nach dem aktuellen Dokument."));
}

// No close box; a close from the system stops the run as the button does.
void CSignDialog::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        wxCommandEvent stop;
        OnButton(stop);
    } else {
        Destroy();
    }
}
