#include "ui/MainFrame.h"

#include "app/Folders.h"

#include <wx/log.h>

#include <cstdio>

CMainFrame::CMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxFrame(parent, id, title.empty() ? wxString("Quillmark") : title, pos, size, style) {
    const std::string logName = Tarvik::app::GetLogFileName();
    activityLog = std::fopen(logName.c_str(), "w");
    if (activityLog) {
        delete wxLog::SetActiveTarget(new wxLogStderr(activityLog));
        wxLogMessage("Logging started");
    }
    Tarvik::app::RemoveOldLogs();
}

CMainFrame::~CMainFrame() {
    if (activityLog) {
        delete wxLog::SetActiveTarget(nullptr);
        std::fclose(activityLog);
    }
}
