#pragma once
// Checking signed documents in the window: one row per signature with its signer,
// time, level and verdict, copyable as text.

#include "run/Verify.h"

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxListCtrl;

// One signature (or a document without one) as the window shows it.
struct SignatureRow {
    wxString file, field, signer, time, level, verdict, offline;
    bool good = false;
};

// The rows of one document's report, in German.
std::vector<SignatureRow> SignatureRows(const Tarvik::run::VerifyReport& report);
// A signed copy's check, apart from the run's word "signiert": the newest signature is
// the run's own; earlier ones are the earlier signers'.
struct CopyCheck {
    bool good = false;        // the new signature is valid and nothing changed after it
    bool earlierBad = false;  // an earlier signature is not valid
    wxString status;          // the status cell: "signiert", with what is wrong
    wxString detail;          // "neue Signatur gültig", "frühere Signatur „X“ ungültig: …", one a line
};
CopyCheck CheckOfCopy(const Tarvik::run::VerifyReport& report);
// "2026-12-18 03:17:58 UTC" as the user's local time in German form ("18.12.2026 04:17:58");
// anything else as it stands.
wxString LocalTime(const std::string& utc);
// Checks the documents against the trusted CAs (CAs.pem).
std::vector<Tarvik::run::VerifyReport> CheckDocuments(const std::vector<std::string>& paths);

class CVerifyDialog : public wxDialog {
public:
    enum { ID_COPY = 5200 };
    CVerifyDialog(wxWindow* parent, const std::vector<Tarvik::run::VerifyReport>& reports);
    // The list as tab-separated text, a heading line first.
    wxString GetText() const;
    const std::vector<SignatureRow>& GetRows() const { return m_rows; }
    wxListCtrl* GetList() const { return m_list; }
    // The tooltip over a cell: the whole text (the tests ask as the mouse would).
    wxString CellToolTip(long row, int col) const;

private:
    void OnCopy(wxCommandEvent&);
    void OnListMotion(wxMouseEvent& event);
    std::vector<SignatureRow> m_rows;
    wxListCtrl* m_list = nullptr;
    wxDECLARE_EVENT_TABLE();
};
