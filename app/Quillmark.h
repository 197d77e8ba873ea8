#pragma once

#include "platform/wx/InstanceLink.h"
#include "ui/StartArguments.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include <memory>


// The command-line table and its evaluation, shared with the tests.
void DeclareCommandLine(wxCmdLineParser& parser);
bool ApplyCommandLine(wxCmdLineParser& parser, CommandLineValues& values);
// Rewrites "/r", "/reason" and the other declared names to their "-" forms.
wxArrayString NormaliseArguments(const wxArrayString& args);
void SetArguments(wxCmdLineParser& parser, const wxArrayString& args);

// The user's locale for everything but numbers (those stay "C": files, settings and PDF
// syntax are written with a point), so GTK's own German applies to its dialogs and key
// names ("Strg+O"); false when the locale is not installed (the program then stays in "C").
bool UseUserLocale();
// wxWidgets' debug lines (standard error, the activity log) only with QUILLMARK_DEBUG_STDERR=1.
void QuietUnlessAsked();

// A second start's options as it hands them to the running window ("--reason=...", ...).
wxArrayString ForwardedOptions(const CommandLineValues& values);

class CMainFrame;
// Hands the documents of later starts (sent to socketPath) to the window.
std::unique_ptr<Tarvik::platform::InstanceListener> ListenForSecondStarts(CMainFrame* frame,
                                                                          const std::string& socketPath);

// Set when a start ended because another instance of the user runs; that is not an error.
bool& secondInstanceFlag();

class CQuillmark : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    // Registers the program with the card middleware; shows why when it cannot.
    static bool CheckSigCert();

    const CommandLineValues& commandLine() const { return cmd; }

private:
    CommandLineValues cmd;
    std::unique_ptr<wxSingleInstanceChecker> instanceChecker;
    std::unique_ptr<Tarvik::platform::InstanceListener> secondStarts;
};

wxDECLARE_APP(CQuillmark);
