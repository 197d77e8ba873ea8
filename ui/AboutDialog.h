#pragma once
// What the program is: picture, title, maker and the OpenSSL acknowledgement.

#include <wx/dialog.h>

class wxStaticText;

class CAboutDialog : public wxDialog {
public:
    enum { ID_OK = 5100 };

    CAboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption);

    wxStaticText* GetTitleText() const { return m_title; }

private:
    void OnOk(wxCommandEvent&);

    wxStaticText* m_title = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// The acknowledgement the OpenSSL licence asks of products that include OpenSSL.
extern const char* const kOpenSslAcknowledgement[2];
