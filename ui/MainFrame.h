#pragma once

#include <wx/frame.h>

class CMainFrame : public wxFrame {
public:
    CMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
               long style);
    ~CMainFrame() override;

private:
    FILE* activityLog = nullptr;
};
