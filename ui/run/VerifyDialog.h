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
// What the status column says of a signed copy, judged by its newest signature (the
// run's own): "gültig", or why not.
wxString CopyVerdict(const Tarvik::run::VerifyReport& report);
bool CopyIsGood(const Tarvik::run::VerifyReport& report);
// Checks the documents against the trusted CAs (CAs.pem).
std::vector<Tarvik::run::VerifyReport> CheckDocuments(const std::vector<std::string>& paths);

class CVerifyDialog : public wxDialog {
public:
    enum { ID_COPY = 5200 };
    CVerifyDialog(wxWindow* parent, const std::vector<Tarvik::run::VerifyReport>& reports);
    // The list as tab-separated text, a heading line first.
    wxString GetText() const;
    const std::vector<SignatureRow>& GetRows() const { return m_rows; }

private:
    void OnCopy(wxCommandEvent&);
    std::vector<SignatureRow> m_rows;
    wxListCtrl* m_list = nullptr;
    wxDECLARE_EVENT_TABLE();
};
