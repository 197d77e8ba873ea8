#include "app/Quillmark.h"

#include "run/Folders.h"
#include "pdf2pdf/pdf2pdf.h"
#include "platform/Platform.h"
#include "platform/wx/InstanceLink.h"
#include "ui/MainFrame.h"
#include "ui/Messages.h"
#include "ui/Messages.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <clocale>
#include <cstdio>

using namespace Tarvik;

bool& secondInstanceFlag() {
    static bool flag = false;
    return flag;
}

void DeclareCommandLine(wxCmdLineParser& parser) {
    // Built from wide strings: the umlauts must survive whatever the C locale is.
    parser.AddParam(wxTr("Verzeichnis mit zu signierenden PDF Dokumenten, oder PDF Dokumente"),
                    wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
    parser.AddSwitch("nq", "nonQualified", wxTr("fortgeschrittene Signatur"));
    parser.AddOption("r", "reason", wxTr("Grund f\xC3\xBCr die Signatur"));
    parser.AddOption("l", "location", wxTr("Ort der Signatur"));
    parser.AddOption("td", "targetDir", wxTr("Zielverzeichnis f\xC3\xBCr signierte PDF-Dokumente"));
    parser.AddSwitch("c", "convert", "noconvert");
    // "/" also introduces options, but only for the declared names: everything
    // else beginning with "/" is an absolute path here.
    parser.SetSwitchChars("-");
}

wxArrayString NormaliseArguments(const wxArrayString& args) {
    static const char* const names[] = {"nq", "nonQualified", "r", "reason", "l", "location",
                                        "td", "targetDir", "c", "convert"};
    wxArrayString out;
    for (size_t i = 0; i < args.size(); ++i) {
        wxString a = args[i];
        if (i > 0 && a.length() > 1 && a[0] == '/') {
            const wxString name = a.Mid(1);
            for (const char* n : names) {
                if (name == n) {
                    a = (name.length() > 2 ? "--" : "-") + name;
                    break;
                }
            }
        }
        out.push_back(a);
    }
    return out;
}

void SetArguments(wxCmdLineParser& parser, const wxArrayString& args) {
    std::vector<std::wstring> storage;
    for (const wxString& a : args) storage.push_back(a.ToStdWstring());
    std::vector<wchar_t*> ptrs;
    for (std::wstring& a : storage) ptrs.push_back(&a[0]);
    ptrs.push_back(nullptr);
    parser.SetCmdLine(static_cast<int>(storage.size()), ptrs.data());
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
    values.documents.clear();
    for (size_t i = 0; i < n; ++i) values.documents.push_back(parser.GetParam(i));
    // Several at once only as documents: a folder comes alone.
    return n == 1 || AllPdf(values.documents);
}

wxArrayString ForwardedOptions(const CommandLineValues& values) {
    // Only what the start asked for: the running window keeps everything else as it is.
    wxArrayString out;
    if (!values.reason.empty()) out.push_back("--reason=" + values.reason);
    if (!values.location.empty()) out.push_back("--location=" + values.location);
    if (!values.targetDir.empty()) out.push_back("--targetDir=" + wxFileName(values.targetDir).GetAbsolutePath());
    if (!values.qualified) out.push_back("--nonQualified");
    if (values.convert) out.push_back("--convert");
    return out;
}

std::unique_ptr<platform::InstanceListener> ListenForSecondStarts(CMainFrame* frame, const std::string& socketPath) {
    wxWindowID id = frame->GetId();
    return std::make_unique<platform::InstanceListener>(socketPath, [id](std::vector<std::string> paths) {
        wxArrayString list;
        for (const std::string& p : paths) list.push_back(wxString::FromUTF8(p));
        // On the window's thread, if the window is still there.
        wxTheApp->CallAfter([id, list] {
            if (auto* f = dynamic_cast<CMainFrame*>(wxWindow::FindWindowById(id))) f->AddForwarded(list);
        });
    });
}

void CQuillmark::OnInitCmdLine(wxCmdLineParser& parser) { DeclareCommandLine(parser); }

bool CQuillmark::OnCmdLineParsed(wxCmdLineParser& parser) { return ApplyCommandLine(parser, cmd); }

bool CQuillmark::CheckSigCert() {
    const std::string key = Tarvik::run::SigCertKeyFolder();
    if (wxDirExists(wxString::FromUTF8(key))) return true;
    wxLogDebug("ShowSig not found");
    if (platform::makeDirectories(key)) return true;
    ShowMessageBox(nullptr, wxTr("Wert ShowSIG konnte in Registry nicht gesetzt werden - ") + wxString::FromUTF8(key), "PKI-Fehler", wxOK | wxICON_ERROR);
    return false;
}

bool UseUserLocale() {
    // wxGTK keeps GTK from setting the locale itself.
    if (!std::setlocale(LC_ALL, "")) {
        std::setlocale(LC_ALL, "C");
        return false;
    }
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

void QuietUnlessAsked() {
    // Debug lines only when asked for, as the library log copies its entries to standard error.
    wxString ask;
    const bool debug = wxGetEnv("QUILLMARK_DEBUG_STDERR", &ask) && ask == "1";
    wxLog::SetLogLevel(debug ? wxLOG_Debug : wxLOG_Info);
}

bool CQuillmark::OnInit() {
    QuietUnlessAsked();
    Tarvik::run::ConfigureLibraryLog();
    if (!UseUserLocale()) wxLogDebug("the user's locale is not installed; staying in C");

    wxArrayString args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    wxCmdLineParser parser;
    SetArguments(parser, NormaliseArguments(args));
    OnInitCmdLine(parser);
    // Parse(true) prints the error and the usage text itself.
    bool parsed = parser.Parse(true) == 0;
    // A wrong command line is refused whether or not a window runs already.
    if (parsed && !OnCmdLineParsed(parser)) {
        std::fprintf(stderr, "%s\n",
                     wxTr("Mehrere Angaben nur als PDF Dokumente; ein Verzeichnis steht allein.").utf8_str().data());
        parser.Usage();
        parsed = false;
    }
    if (!parsed) return false;

    instanceChecker.reset(new wxSingleInstanceChecker);
    if (!instanceChecker->Create(wxString::Format("Quillmark-%s", wxGetUserId())) ||
        instanceChecker->IsAnotherRunning()) {
        instanceChecker.reset();
        secondInstanceFlag() = true;
        // The running window takes this start's documents and comes to the front.
        std::vector<std::string> paths;
        for (const wxString& o : ForwardedOptions(cmd)) paths.push_back(o.utf8_string());
        for (const wxString& d : cmd.documents) paths.push_back(d.utf8_string());
        if (!platform::ForwardToRunningInstance(platform::InstanceSocketPath(), paths))
            std::fprintf(stderr, "%s\n",
                         wxTr("Quillmark l\xC3\xA4uft bereits, nimmt aber keine Dokumente an.").utf8_str().data());
        return false;
    }
    if (!CheckSigCert()) {
        instanceChecker.reset();  // frees the instance name for the next start
        return false;
    }

    const std::string cas = Tarvik::run::ProvideTrustedCAs();
    wxLogDebug("CAs.pem path: %s", wxString::FromUTF8(cas));

    wxInitAllImageHandlers();
    pdf2pdf_initGlobals();

    SetVendorName("Tarvik GmbH");
    SetAppName("Quillmark");

    CMainFrame* frame = new CMainFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                       wxDEFAULT_FRAME_STYLE, cmd);
    SetTopWindow(frame);
    frame->Show(true);
    secondStarts = ListenForSecondStarts(frame, platform::InstanceSocketPath());
    return true;
}

int CQuillmark::OnExit() {
    secondStarts.reset();
    instanceChecker.reset();
    return 0;
}
