#include "app/Quillmark.h"

#include "app/Folders.h"
#include "platform/Platform.h"
#include "ui/MainFrame.h"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/log.h>
#include <wx/utils.h>

using namespace Tarvik;

bool& secondInstanceFlag() {
    static bool flag = false;
    return flag;
}

void DeclareCommandLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc table[] = {
        {wxCMD_LINE_PARAM, nullptr, nullptr, "Verzeichnis mit zu signierenden PDF Dokumenten",
         wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_SWITCH, "nq", "nonQualified", "fortgeschrittene Signatur", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, "r", "reason", "Grund f\u00fcr die Signatur", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_OPTION, "l", "location", "Ort der Signatur", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_OPTION, "td", "targetDir", "Zielverzeichnis f\u00fcr signierte PDF-Dokumente",
         wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, "c", "convert", "noconvert", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(table);
    parser.SetSwitchChars("-/");
}

bool ApplyCommandLine(wxCmdLineParser& parser, CommandLineValues& values) {
    const size_t n = parser.GetParamCount();
    wxLogDebug("Quillmark started with %d arguments", static_cast<int>(n));
    if (n == 0) return true;
    values.qualified = !parser.Found("nonQualified");
    wxString v;
    if (parser.Found("reason", &v)) values.reason = v;
    if (parser.Found("location", &v)) values.location = v;
    if (parser.Found("targetDir", &v)) values.targetDir = v;
    values.convert = parser.Found("convert");
    values.directory = parser.GetParam(0);
    return true;
}

void CQuillmark::OnInitCmdLine(wxCmdLineParser& parser) { DeclareCommandLine(parser); }

bool CQuillmark::OnCmdLineParsed(wxCmdLineParser& parser) { return ApplyCommandLine(parser, cmd); }

bool CQuillmark::CheckSigCert() {
    const std::string key = app::SigCertKeyFolder();
    if (wxDirExists(wxString::FromUTF8(key))) return true;
    wxLogDebug("ShowSig not found");
    if (platform::makeDirectories(key)) return true;
    wxMessageBox("Wert ShowSIG konnte in Registry nicht gesetzt werden - " + wxString::FromUTF8(key), "PKI-Fehler",
                 wxOK | wxICON_ERROR, nullptr);
    return false;
}

bool CQuillmark::OnInit() {
    app::ConfigureLibraryLog();

    instanceChecker.reset(new wxSingleInstanceChecker);
    if (!instanceChecker->Create(wxString::Format("Quillmark-%s", wxGetUserId())) ||
        instanceChecker->IsAnotherRunning()) {
        instanceChecker.reset();
        secondInstanceFlag() = true;
        return false;
    }

    if (!wxApp::OnInit() || !CheckSigCert()) {
        instanceChecker.reset();  // frees the instance name for the next start
        return false;
    }

    const std::string cas = app::ProvideTrustedCAs();
    wxLogDebug("CAs.pem path: %s", wxString::FromUTF8(cas));

    wxInitAllImageHandlers();
    // The conversion library is initialised here once it is part of the build.

    SetVendorName("Tarvik GmbH");
    SetAppName("Quillmark");

    CMainFrame* frame = new CMainFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                       wxDEFAULT_FRAME_STYLE);
    SetTopWindow(frame);
    frame->Show(true);
    return true;
}

int CQuillmark::OnExit() {
    instanceChecker.reset();
    return 0;
}
