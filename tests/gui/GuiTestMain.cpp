// Test entry point: a real wxWidgets application on an X display (our own Xvfb when
// none is given), with every unexpected modal dialog turned into a test failure.
#include "app/Quillmark.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/dialog.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The real application class, without the start-up that would build a window.
class TestApp : public CQuillmark {
public:
    bool OnInit() override { return true; }
};

class UnexpectedDialogGuard : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dlg) override {
        ADD_FAILURE() << "unexpected modal dialog: " << dlg->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << func.utf8_string() << ": " << cond.utf8_string() << " "
                                          << msg.utf8_string();
}

// Outside a main window only warnings and errors are worth showing.
class QuietLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
        if (level <= wxLOG_Warning) std::fprintf(stderr, "%s\n", static_cast<const char*>(msg.utf8_str()));
    }
};

pid_t xvfbPid = 0;

} // namespace

wxModalDialogHook*& unexpectedDialogGuard() {
    static wxModalDialogHook* guard = nullptr;
    return guard;
}

namespace {

// Starts Xvfb on a free display (it reports the number on a pipe) when no display is set.
bool ensureDisplay() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfbPid = fork();
    if (xvfbPid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stopDisplay() {
    if (xvfbPid > 0) {
        kill(xvfbPid, SIGTERM);
        waitpid(xvfbPid, nullptr, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!ensureDisplay()) {
        std::fprintf(stderr, "no X display and no Xvfb\n");
        return 1;
    }
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        stopDisplay();
        return 1;
    }
    wxTheApp->CallOnInit();
    wxTheApp->SetVendorName("Tarvik GmbH");
    wxTheApp->SetAppName("Quillmark");
    wxInitAllImageHandlers();
    wxSetAssertHandler(failOnAssert);
    delete wxLog::SetActiveTarget(new QuietLog);
    UnexpectedDialogGuard guard;
    guard.Register();
    unexpectedDialogGuard() = &guard;
    const int rc = RUN_ALL_TESTS();
    guard.Unregister();
    wxTheApp->OnExit();
    wxEntryCleanup();
    stopDisplay();
    return rc;
}
