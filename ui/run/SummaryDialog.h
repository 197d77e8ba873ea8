#pragma once
// The end of a run: what came of it, and every document that failed with its reason,
// in a list that scrolls however many there are.

#include <wx/dialog.h>

#include <vector>

class wxListCtrl;
class wxStaticText;

class CSummaryDialog : public wxDialog {
public:
    struct Failure {
        wxString path;
        wxString reason;
    };

    // problem: a warning (something failed) rather than a plain notice.
    CSummaryDialog(wxWindow* parent, const wxString& text, bool problem, const std::vector<Failure>& failed);

    wxString GetText() const;
    // The listed documents, "name: reason" each; empty when nothing is listed.
    std::vector<wxString> GetListed() const;
    wxListCtrl* GetList() const { return m_list; }

private:
    wxStaticText* m_text = nullptr;
    wxListCtrl* m_list = nullptr;
};
