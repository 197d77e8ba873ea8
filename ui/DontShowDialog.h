#pragma once
// A yes/no question whose answer can be remembered in the settings.

#include <wx/dialog.h>

class wxCheckBox;
class wxStaticText;

class CDontShowDialog : public wxDialog {
public:
    enum { ID_YES = 5100, ID_NO = 5101 };

    CDontShowDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxSize(450, 200), long style = wxDEFAULT_DIALOG_STYLE);

    // wxID_YES (5103) or wxID_NO (5104), or a stored value other than -1 as it stands.
    // With rememberNo false a remembered no is not stored and not honoured, so the
    // question cannot be silenced into a permanent refusal.
    int Ask(const wxString& key, const wxString& message, bool rememberNo = true);

    wxCheckBox* DontAskAgain() const { return m_dontAsk; }
    wxString Message() const;

private:
    void OnYes(wxCommandEvent&);
    void OnNo(wxCommandEvent&);
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_text = nullptr;
    wxCheckBox* m_dontAsk = nullptr;

    wxDECLARE_EVENT_TABLE();
};
