// Settings store, remembered answers and window geometry of the main window.
#include "GuiFixture.h"

#include <wx/display.h>

namespace {

wxSize screen() {
    int w = 0, h = 0;
    wxDisplaySize(&w, &h);
    return wxSize(w, h);
}

TEST_F(GuiTest, FirstStartRecordsTheDefaultsAndSecureSignOnlyAtClose) {
    makeFrame();
    wxConfigBase* config = wxConfigBase::Get();
    const wxSize s = screen();
    EXPECT_EQ(config->ReadLong("/Look/x", -999), s.x / 6);
    EXPECT_EQ(config->ReadLong("/Look/y", -999), s.y / 6);
    EXPECT_EQ(config->ReadLong("/Look/w", -999), 2 * s.x / 3);
    EXPECT_EQ(config->ReadLong("/Look/h", -999), 2 * s.y / 3);
    EXPECT_TRUE(config->HasEntry("/Reason"));
    EXPECT_TRUE(config->HasEntry("/DestPath"));
    EXPECT_EQ(config->Read("/Place", "missing"), U("\xC3\x96sterreich"));  // from the locale de_AT
    EXPECT_FALSE(config->HasEntry("/SecureSign"));
    EXPECT_FALSE(frame->GetConvertBox()->GetValue());
    EXPECT_EQ(frame->GetPlaceField()->GetValue(), U("\xC3\x96sterreich"));
    EXPECT_TRUE(frame->GetQualifiedRadio()->GetValue());
    EXPECT_EQ(frame->GetTitle(), "Quillmark " + CMainFrame::GetFileVersionString());

    // Every level of the window's logging goes to the activity log.
    wxLogDebug("debug line");
    const std::string logDir = home + "/.local/share/Tarvik GmbH/q.seal Quillmark/Logs";
    ASSERT_TRUE(std::filesystem::exists(logDir));
    const std::string logName = std::filesystem::directory_iterator(logDir)->path().string();

    closeForced();
    const std::string activity = testutil::slurp(logName);
    for (const char* line : {"Logging started", "Debug: debug line", "Debug: OnClose", "Fin"})
        EXPECT_NE(activity.find(line), std::string::npos) << line << " in " << activity;
    const std::string stored = testutil::slurp(settingsFile());
    EXPECT_NE(stored.find("SecureSign=0"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("OnExit"), std::string::npos) << "a forced close must not ask";
}

TEST_F(GuiTest, SideFieldsAndConversionSurviveARestart) {
    makeFrame();
    frame->GetReasonField()->SetValue(U("Pr\xC3\xBC" "fung"));
    frame->GetPlaceField()->SetValue("Graz");
    frame->GetTargetField()->SetValue("/srv/out");
    frame->GetConvertBox()->SetValue(true);
    closeForced();

    makeFrame();
    EXPECT_EQ(frame->GetReasonField()->GetValue(), U("Pr\xC3\xBC" "fung"));
    EXPECT_EQ(frame->GetPlaceField()->GetValue(), "Graz");
    EXPECT_EQ(frame->GetTargetField()->GetValue(), "/srv/out");
    EXPECT_TRUE(frame->GetConvertBox()->GetValue());
}

// Removing one row goes through the don't-ask-again question under its key.
TEST_F(GuiTest, RememberedAnswersDecideWithoutAsking) {
    const wxString key = "/Confirmations/OnRemoveRow";
    struct Case {
        const char* name;
        bool preset;
        wxString stored;      // value put into the store before (when preset)
        bool asks;
        int endCode;          // how the dialog ends when it asks
        bool tick;
        bool removed;
        long storedAfter;
    } cases[] = {
        {"yes, remembered", false, "", true, CDontShowDialog::ID_YES, true, true, wxID_YES},
        {"no, remembered", false, "", true, 0, true, false, wxID_NO},
        {"yes by end code 1, not remembered", false, "", true, 1, false, true, -1},
        {"stored yes", true, "5103", false, 0, false, true, wxID_YES},
        {"stored no", true, "5104", false, 0, false, false, wxID_NO},
        {"hand-edited number cancels", true, "42", false, 0, false, false, 42},
        {"hand-edited text asks again", true, "ja bitte", true, CDontShowDialog::ID_YES, false, true, -1},
    };
    makeFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxConfigBase* config = wxConfigBase::Get();
        config->DeleteEntry(key);
        if (c.preset) config->Write(key, c.stored);
        frame->Drop(pdfs({"Vertrag.pdf"}));
        const int before = frame->GetDocumentCount();
        const int row = before - 1;
        if (c.asks) {
            const wxString question = "Wirklich " + frame->GetDocumentPath(row) + " aus Liste entfernen ?";
            wxTEST_DIALOG(frame->RemoveRow(row), wxExpectModal<CDontShowDialog>(c.endCode, c.tick, question));
        } else {
            frame->RemoveRow(row);
        }
        EXPECT_EQ(frame->GetDocumentCount(), c.removed ? before - 1 : before);
        EXPECT_EQ(frame->GetGrid()->GetNumberRows(), frame->GetDocumentCount());
        EXPECT_EQ(config->ReadLong(key, -999), c.storedAfter);
    }
}

TEST_F(GuiTest, ExitQuestionVetoesButNeverLocksTheWindow) {
    makeFrame();
    // "Nein" with the box ticked: the close is vetoed and nothing is remembered.
    wxTEST_DIALOG(frame->Close(false), wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_NO, true, "Wirklich Beenden ?"));
    EXPECT_FALSE(wxPendingDelete.Member(frame));
    EXPECT_EQ(wxConfigBase::Get()->ReadLong("/Confirmations/OnExit", -999), -1);

    // A remembered "no" (e.g. from an older version) still asks; "Ja" closes and saves.
    wxConfigBase::Get()->Write("/Confirmations/OnExit", 5104L);
    frame->GetReasonField()->SetValue("Abschluss");
    wxTEST_DIALOG(frame->Close(false), wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_YES, true));
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    frame = nullptr;
    wxTheApp->ProcessIdle();
    const std::string stored = testutil::slurp(settingsFile());
    EXPECT_NE(stored.find("Reason=Abschluss"), std::string::npos) << stored;
    EXPECT_NE(stored.find("OnExit=5103"), std::string::npos) << stored;

    // Remembered yes: closes without asking.
    makeFrame();
    frame->Close(false);
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    frame = nullptr;
    wxTheApp->ProcessIdle();
}

TEST_F(GuiTest, StoredGeometryOutsideTheScreenFallsBack) {
    const wxSize s = screen();
    const wxPoint defPos(s.x / 6, s.y / 6);
    const wxSize defSize(2 * s.x / 3, 2 * s.y / 3);
    struct Case {
        const char* name;
        long x, y, w, h;
        bool accepted;
    } cases[] = {
        {"inside", 40, 30, 900, 600, true},
        {"x on the right edge", s.x, 0, 900, 600, true},
        {"negative x", -5, 30, 900, 600, false},
        {"negative y", 40, -1, 900, 600, false},
        {"y below the screen", 40, s.y + 1, 900, 600, false},
        {"no width", 40, 30, 0, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete wxConfigBase::Set(nullptr);
        std::filesystem::remove(settingsFile());
        wxConfigBase* config = wxConfigBase::Get();
        config->Write("/Look/x", c.x);
        config->Write("/Look/y", c.y);
        config->Write("/Look/w", c.w);
        config->Write("/Look/h", c.h);
        makeFrame();
        EXPECT_EQ(frame->GetPosition(), c.accepted ? wxPoint(c.x, c.y) : defPos);
        EXPECT_EQ(frame->GetSize(), c.accepted ? wxSize(c.w, c.h) : defSize);
        frame->Destroy();
        frame = nullptr;
        wxTheApp->ProcessIdle();
    }
}

} // namespace
