#pragma once
// The numeric options: the conversion resolution, the number of log files, the timestamp
// service and level, a document's longest reading time and the card sessions.

#include <wx/dialog.h>

class wxChoice;
class wxTextCtrl;

class COptionsDialog : public wxDialog {
public:
    // The resolutions the conversion library renders at.
    static constexpr int kMinDpi = 36, kMaxDpi = 1200;
    // Seconds a document may take to be read (its reader is stopped after them).
    static constexpr int kMinDeadline = 1, kMaxDeadline = 86400, kDefaultDeadline = 120;
    // Card sessions that sign at once: a smart card signs one document at a time, a network
    // HSM several.
    static constexpr int kMinSessions = 1, kMaxSessions = 16, kDefaultSessions = 1;
    enum { ID_OK = 5100, ID_CANCEL = 5101 };

    COptionsDialog(wxWindow* parent, wxWindowID id, const wxString& title);

    wxTextCtrl* GetDpiField() const { return m_dpi; }
    wxTextCtrl* GetLogsField() const { return m_logs; }
    wxTextCtrl* GetTsaField() const { return m_tsa; }
    wxTextCtrl* GetDeadlineField() const { return m_deadline; }
    wxTextCtrl* GetSessionsField() const { return m_sessions; }
    wxChoice* GetLevelChoice() const { return m_level; }
    // The OK button: the fields checked (log files first), then stored.
    void OnOk(wxCommandEvent&);

private:
    void OnCancel(wxCommandEvent&);

    wxTextCtrl* m_dpi = nullptr;
    wxTextCtrl* m_logs = nullptr;
    wxTextCtrl* m_tsa = nullptr;
    wxTextCtrl* m_deadline = nullptr;
    wxTextCtrl* m_sessions = nullptr;
    wxChoice* m_level = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Empty (no timestamps) or an http:// or https:// address without blanks.
bool IsTimestampServiceUrl(const wxString& text);

// The signature level stored under /Options/Level ("B-B", "B-T", "B-LT", "B-LTA"); without
// one, B-T when a timestamp service is set, else B-B.
wxString StoredSignatureLevel();

// An optional sign and decimal digits, fitting a long; value receives it.
bool ParseOptionNumber(const wxString& text, long& value);
