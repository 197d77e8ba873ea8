#pragma once
// A fresh user profile per test (HOME, XDG folders, settings), a desktop that opens
// PDF files with a recorder script, and helpers to drive the real main window.

#include "common/TempDir.h"
#include "ui/DontShowDialog.h"
#include "ui/Messages.h"
#include "ui/MainFrame.h"

#include <gtest/gtest.h>

#include <wx/dcscreen.h>
#include <wx/dcmemory.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Answers the don't-ask-again question: the dialog's end code and whether the box is ticked.
template <>
class wxExpectModal<CDontShowDialog> : public wxExpectModalBase<CDontShowDialog> {
public:
    wxExpectModal(int endCode, bool tick, const wxString& message = wxString())
        : m_end(endCode), m_tick(tick), m_message(message) {}

protected:
    int OnInvoked(CDontShowDialog* dlg) const override {
        if (!m_message.empty()) {
            EXPECT_EQ(dlg->Message(), m_message);
        }
        EXPECT_EQ(dlg->GetTitle(), wxTr("Sicherheitshinweis"));
        dlg->DontAskAgain()->SetValue(m_tick);
        return m_end;
    }

private:
    int m_end;
    bool m_tick;
    wxString m_message;
};

// A message box with the given text (and caption when given), answered with id.
class ExpectMessage : public wxExpectModalBase<wxGenericMessageDialog, ExpectMessage> {
public:
    ExpectMessage(const wxString& text, const wxString& caption = wxString(), int id = wxID_OK)
        : m_text(text), m_caption(caption), m_id(id) {}

protected:
    int OnInvoked(wxGenericMessageDialog* dlg) const override {
        EXPECT_EQ(dlg->GetMessage(), m_text);
        if (!m_caption.empty()) {
            EXPECT_EQ(dlg->GetCaption(), m_caption);
        }
        return m_id;
    }

private:
    wxString m_text, m_caption;
    int m_id;
};

// Any message box: its text is kept for the test to look at.
class CaptureMessage : public wxExpectModalBase<wxGenericMessageDialog, CaptureMessage> {
public:
    explicit CaptureMessage(wxString* text) : m_text(text) {}

protected:
    int OnInvoked(wxGenericMessageDialog* dlg) const override {
        *m_text = dlg->GetMessage();
        return wxID_OK;
    }

private:
    wxString* m_text;
};

inline wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

// The hook that fails a test on any unexpected modal dialog; a test that shows a real
// dialog (for its picture) takes it away for that time.
wxModalDialogHook*& unexpectedDialogGuard();
class RealDialogs {
public:
    RealDialogs() { unexpectedDialogGuard()->Unregister(); }
    ~RealDialogs() { unexpectedDialogGuard()->Register(); }
};

// The windows as the screen shows them, raised above the others (the last one on top), in
// one picture beside the build: a dialog with the window it belongs to.
inline bool saveScreenshotOf(std::initializer_list<wxWindow*> windows, const std::string& name) {
    wxRect r;
    for (wxWindow* w : windows) {
        w->Raise();
        r = r.IsEmpty() ? w->GetScreenRect() : r.Union(w->GetScreenRect());
    }
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        for (wxWindow* w : windows) w->Update();
        wxMilliSleep(5);
    }
    wxBitmap shot(r.width, r.height);
    {
        wxScreenDC screen;
        wxMemoryDC mem(shot);
        mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    return shot.ConvertToImage().SaveFile(wxString::FromUTF8(std::string(QUILL_BINARY_DIR) + "/" + name),
                                          wxBITMAP_TYPE_PNG);
}

inline bool saveScreenshot(wxWindow* w, const std::string& name) { return saveScreenshotOf({w}, name); }

// The modal dialog now shown (a real one, under RealDialogs), or null.
template <class Dialog>
Dialog* shownDialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<Dialog*>(w); d && d->IsShown()) return d;
    return nullptr;
}

class GuiTest : public ::testing::Test {
protected:
    testutil::TempDir tmp;
    std::string home, docs, recordFile;
    CMainFrame* frame = nullptr;
    wxString cwd = wxGetCwd();

    void SetUp() override {
        home = tmp / "home";
        docs = tmp / "docs";
        const std::string sys = tmp / "sys";
        std::filesystem::create_directories(home + "/.local/share/applications");
        std::filesystem::create_directories(home + "/.config");
        std::filesystem::create_directories(docs);
        std::filesystem::create_directories(sys + "/mime");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_DIRS", sys.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (tmp / "sysconf").c_str(), 1);
        unsetenv("ALLUSERSPROFILE");
        unsetenv("APPDATA");
        unsetenv("LC_NUMERIC");
        unsetenv("LC_ADDRESS");
        setenv("LC_ALL", "de_AT.UTF-8", 1);
        testutil::spit(sys + "/mime/globs2", "50:application/pdf:*.pdf\n");
        installRecorder();
        delete wxConfigBase::Set(nullptr);  // the next access opens the store of this HOME
    }

    void TearDown() override {
        if (frame) {
            frame->Destroy();
            frame = nullptr;
            wxTheApp->ProcessIdle();
        }
        delete wxConfigBase::Set(nullptr);
        wxSetWorkingDirectory(cwd);
    }

    // The "viewer": a script in a folder with a blank that writes its arguments, one per NUL.
    void installRecorder() {
        const std::string bin = tmp / "view er";
        std::filesystem::create_directories(bin);
        recordFile = tmp / "argv.rec";
        const std::string script = bin + "/record";
        testutil::spit(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + recordFile +
                                   ".tmp\"\nmv \"" + recordFile + ".tmp\" \"" + recordFile + "\"\n");
        chmod(script.c_str(), 0755);
        testutil::spit(home + "/.local/share/applications/recorder.desktop",
                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" + script +
                           "\" --view %f\nMimeType=application/pdf;\n");
        testutil::spit(home + "/.config/mimeapps.list", "[Default Applications]\napplication/pdf=recorder.desktop;\n");
    }

    // Arguments of the next viewer start (waits for the script to finish; the limit only stops a hang).
    std::vector<std::string> recordedArgs() {
        for (int i = 0; i < 3000 && !std::filesystem::exists(recordFile); ++i) wxMilliSleep(10);
        std::vector<std::string> args;
        std::string all = testutil::slurp(recordFile), cur;
        for (char c : all) {
            if (c == '\0') {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        std::filesystem::remove(recordFile);
        return args;
    }

    CMainFrame* makeFrame() {
        frame = new CMainFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxDEFAULT_FRAME_STYLE);
        frame->Show();
        return frame;
    }

    // Closes the window as the system does (no question) and lets it be destroyed.
    void closeForced() {
        frame->Close(true);
        frame = nullptr;
        wxTheApp->ProcessIdle();
    }

    std::string makePdf(const std::string& name, size_t size = 100) {
        const std::string p = docs + "/" + name;
        testutil::spit(p, std::string(size, 'x'));
        return p;
    }

    wxArrayString pdfs(std::initializer_list<const char*> names) {
        wxArrayString a;
        for (const char* n : names) a.Add(wxString::FromUTF8(makePdf(n)));
        return a;
    }

    wxString cell(int row, int col) const { return frame->GetGrid()->GetCellValue(row, col); }
    wxString countText() const { return frame->GetCountField()->GetValue(); }

    // The settings file as wxWidgets writes it for this user.
    std::string settingsFile() const { return home + "/.Quillmark"; }
};
