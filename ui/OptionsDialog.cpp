#include "ui/OptionsDialog.h"
#include "ui/Messages.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cerrno>
#include <cstdlib>

wxBEGIN_EVENT_TABLE(COptionsDialog, wxDialog)
    EVT_BUTTON(COptionsDialog::ID_OK, COptionsDialog::OnOk)
    EVT_BUTTON(COptionsDialog::ID_CANCEL, COptionsDialog::OnCancel)
wxEND_EVENT_TABLE()

bool ParseOptionNumber(const wxString& text, long& value) {
    const std::string s = text.utf8_string();
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool IsTimestampServiceUrl(const wxString& text) {
    if (text.empty()) return true;
    const std::string s = text.utf8_string();
    const bool scheme = s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
    const size_t host = s.find("://") + 3;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7F) return false;
    return scheme && host < s.size();
}

namespace {

const char* const kLevels[] = {"B-B", "B-T", "B-LT", "B-LTA"};

} // namespace

wxString StoredSignatureLevel() {
    wxConfigBase* config = wxConfigBase::Get();
    const wxString level = config->Read("/Options/Level", wxString());
    for (const char* known : kLevels)
        if (level == known) return level;
    return config->Read("/Options/TSA", wxString()).empty() ? "B-B" : "B-T";
}

COptionsDialog::COptionsDialog(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title) {
    m_dpi = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    m_logs = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    m_tsa = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(320, -1));
    m_deadline = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    m_sessions = new wxTextCtrl(this, wxID_ANY, wxEmptyString);

    auto* top = new wxBoxSizer(wxVERTICAL);
    wxArrayString levels;
    levels.Add(wxTr("B-B: nur die Signatur"));
    levels.Add(wxTr("B-T: mit Zeitstempel"));
    levels.Add(wxTr("B-LT: mit Zertifikaten und Sperrinformationen"));
    levels.Add(wxTr("B-LTA: zus\xC3\xA4tzlich mit Archivzeitstempel"));
    m_level = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, levels);
    auto* fields = new wxFlexGridSizer(6, 2, 8, 10);
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(this, wxID_ANY, wxTr("Aufl\xC3\xB6sung bei Umwandlung des pdf [dpi]")), 0,
                wxALIGN_CENTER_VERTICAL);
    fields->Add(m_dpi, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, wxTr("Anzahl der Logfiles (-1: keine Logfiles)")), 0,
                wxALIGN_CENTER_VERTICAL);
    fields->Add(m_logs, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, wxTr("Zeitstempeldienst (URL)")), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(m_tsa, 1, wxEXPAND);
    m_tsa->SetToolTip(wxTr("Leer: ohne Zeitstempel. Sonst erh\xC3\xA4lt jede Signatur einen Zeitstempel dieses Dienstes."));
    fields->Add(new wxStaticText(this, wxID_ANY, wxTr("Signaturstufe")), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(m_level, 1, wxEXPAND);
    m_level->SetToolTip(wxTr("Ab B-T ist ein Zeitstempeldienst n\xC3\xB6tig. B-LT bettet Zertifikate und "
                        "Sperrinformationen ein, damit die Signatur auch in vielen Jahren pr\xC3\xBC" "fbar bleibt; "
                        "B-LTA sichert alles mit einem Archivzeitstempel."));
    fields->Add(new wxStaticText(this, wxID_ANY, wxTr("H\xC3\xB6" "chstdauer je Dokument [s]")), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(m_deadline, 1, wxEXPAND);
    m_deadline->SetToolTip(wxTr("So lange darf das Lesen eines Dokuments dauern; danach wird es abgebrochen und nicht "
                           "signiert, die \xC3\xBC" "brigen Dokumente gehen weiter."));
    fields->Add(new wxStaticText(this, wxID_ANY, wxTr("Kartensitzungen (parallel signieren)")), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(m_sessions, 1, wxEXPAND);
    m_sessions->SetToolTip(wxTr("So viele Signaturen entstehen gleichzeitig. Eine Chipkarte signiert eine nach der anderen: "
                           "1. Ein Netzwerk-HSM, das parallel signiert, schafft mit mehreren Sitzungen mehr; die PIN "
                           "wird trotzdem nur einmal abgefragt."));
    top->Add(fields, 0, wxEXPAND | wxALL, 10);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, ID_OK, "&Ok");
    // GTK's order: the affirmative button at the right, the default.
    buttons->Add(new wxButton(this, ID_CANCEL, wxTr("&Abbrechen")), 0, wxRIGHT, 6);
    buttons->Add(ok, 0);
    ok->SetDefault();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    SetAffirmativeId(ID_OK);
    SetEscapeId(ID_CANCEL);

    wxConfigBase* config = wxConfigBase::Get();
    const long dpi = config->Read("/Options/DPI", 180L);
    const long logs = config->Read("/Options/Logs", 10L);
    m_dpi->ChangeValue(wxString::Format("%d", static_cast<int>(dpi)));
    m_logs->ChangeValue(wxString::Format("%d", static_cast<int>(logs)));
    m_tsa->ChangeValue(config->Read("/Options/TSA", wxString()));
    m_deadline->ChangeValue(wxString::Format("%ld", config->Read("/Options/Deadline", long(kDefaultDeadline))));
    m_sessions->ChangeValue(wxString::Format("%ld", config->Read("/Options/Sessions", long(kDefaultSessions))));
    const wxString level = StoredSignatureLevel();
    for (int i = 0; i < 4; ++i)
        if (level == kLevels[i]) m_level->SetSelection(i);
    SetTitle(wxTr("Optionen"));
    ok->SetFocus();
}

void COptionsDialog::OnOk(wxCommandEvent&) {
    const wxString logsText = m_logs->GetValue(), dpiText = m_dpi->GetValue();
    long logs = 0, dpi = 0;
    if (!ParseOptionNumber(logsText, logs)) {
        ShowMessageBox(this, wxString::Format(wxTr("%s ist keine Zahl, bitte nur Zahlen als Anzahl der LogFiles angeben"), logsText), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_logs->SetFocus();
        return;
    }
    if (!ParseOptionNumber(dpiText, dpi)) {
        ShowMessageBox(this, wxString::Format(wxTr("%s ist keine Zahl, bitte nur Zahlen f\xC3\xBCr die Aufl\xC3\xB6sung angeben"), dpiText), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_dpi->SetFocus();
        return;
    }
    if (dpi < kMinDpi || dpi > kMaxDpi) {
        ShowMessageBox(this, wxString::Format(wxTr("%ld dpi ist keine m\xC3\xB6gliche Aufl\xC3\xB6sung, bitte einen Wert von %d bis %d "
                                      "dpi angeben"),
                                      dpi, kMinDpi, kMaxDpi), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_dpi->SetFocus();
        return;
    }
    const wxString tsa = m_tsa->GetValue().Strip(wxString::both);
    if (!IsTimestampServiceUrl(tsa)) {
        ShowMessageBox(this, wxString::Format(wxTr("%s ist keine g\xC3\xBCltige Adresse, bitte http://... oder https://... angeben "
                                      "(leer: ohne Zeitstempel)"),
                                      tsa), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_tsa->SetFocus();
        return;
    }
    const int level = m_level->GetSelection() < 0 ? 0 : m_level->GetSelection();
    if (level >= 1 && tsa.empty()) {
        ShowMessageBox(this, wxString::Format(wxTr("F\xC3\xBCr die Signaturstufe %s ist ein Zeitstempeldienst n\xC3\xB6tig, bitte "
                                      "seine Adresse angeben (oder B-B w\xC3\xA4hlen)"),
                                      kLevels[level]), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_tsa->SetFocus();
        return;
    }
    if (level == 0 && !tsa.empty()) {
        ShowMessageBox(this, wxTr("Die Signaturstufe B-B hat keinen Zeitstempel, bitte die Adresse des Zeitstempeldienstes leeren "
                     "(oder B-T oder h\xC3\xB6her w\xC3\xA4hlen)"), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_level->SetFocus();
        return;
    }
    const wxString deadlineText = m_deadline->GetValue();
    long deadline = 0;
    if (!ParseOptionNumber(deadlineText, deadline) || deadline < kMinDeadline || deadline > kMaxDeadline) {
        ShowMessageBox(this, wxString::Format(wxTr("%s ist keine m\xC3\xB6gliche H\xC3\xB6" "chstdauer, bitte %d bis %d Sekunden angeben"),
                                      deadlineText, kMinDeadline, kMaxDeadline), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_deadline->SetFocus();
        return;
    }
    const wxString sessionsText = m_sessions->GetValue();
    long sessions = 0;
    if (!ParseOptionNumber(sessionsText, sessions) || sessions < kMinSessions || sessions > kMaxSessions) {
        ShowMessageBox(this, wxString::Format(wxTr("%s ist keine m\xC3\xB6gliche Zahl von Kartensitzungen, bitte %d bis %d angeben "
                                      "(eine Chipkarte: 1)"),
                                      sessionsText, kMinSessions, kMaxSessions), wxTr("Fehler"), wxOK | wxICON_ERROR);
        m_sessions->SetFocus();
        return;
    }
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/Options/Deadline", deadline);
    config->Write("/Options/Sessions", sessions);
    config->Write("/Options/DPI", dpi);
    config->Write("/Options/Logs", logs);
    config->Write("/Options/TSA", tsa);
    config->Write("/Options/Level", wxString(kLevels[level]));
    if (IsModal()) EndModal(wxID_OK);
    else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

void COptionsDialog::OnCancel(wxCommandEvent&) {
    if (IsModal()) EndModal(wxID_CANCEL);
    else {
        SetReturnCode(wxID_CANCEL);
        Hide();
    }
}
