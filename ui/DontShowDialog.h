#pragma once
// A yes/no question whose answer can be remembered in the settings.

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxListBox;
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
    // The same with a list between the message and the question (file names, say): the
    // list scrolls at a bounded height, so the question and the buttons stay on the screen.
    int AskAboutList(const wxString& key, const wxString& message, const wxArrayString& items,
                     const wxString& question, bool rememberNo = true);
    wxListBox* GetList() const { return m_list; }
    wxStaticText* GetText() const { return m_text; }
    wxStaticText* GetQuestion() const { return m_question; }
    wxButton* GetYesButton() const { return m_yes; }
    wxButton* GetNoButton() const { return m_no; }

    wxCheckBox* DontAskAgain() const { return m_dontAsk; }
    wxString Message() const;

private:
    void OnYes(wxCommandEvent&);
    void OnNo(wxCommandEvent&);
    void OnClose(wxCloseEvent& event);

    int AskNow(const wxString& key, bool rememberNo);

    wxString m_message;
    wxStaticText* m_text = nullptr;
    wxListBox* m_list = nullptr;
    wxStaticText* m_question = nullptr;
    wxCheckBox* m_dontAsk = nullptr;
    wxButton* m_yes = nullptr;
    wxButton* m_no = nullptr;

    wxDECLARE_EVENT_TABLE();
};
