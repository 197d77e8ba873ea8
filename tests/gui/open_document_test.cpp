// Opening documents with the desktop's associated program, and the tips.
#include "GuiFixture.h"

#include "platform/Platform.h"
#include "platform/wx/Desktop.h"

namespace {

using C = CMainFrame;

// File names that a shell would split or execute; each must reach the viewer as one argument.
TEST_F(GuiTest, InspectingOpensTheExactFileAndRunsNothingElse) {
    const char* const names[] = {
        "Bericht \"final\"; touch HACKED1.pdf",
        "$(touch HACKED2) `touch HACKED3`.pdf",
        "it's & | > x; %f %U.pdf",
    };
    wxSetWorkingDirectory(wxString::FromUTF8(tmp.path()));
    makeFrame();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        frame->Drop(pdfs({name}));
        const int row = frame->GetDocumentCount() - 1;
        frame->ProcessContextCommand(C::ID_INSPECT, row);
        EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--view", docs + "/" + name}));
        EXPECT_EQ(cell(row, C::COL_INSPECT), "kontrolliert");
        EXPECT_EQ(frame->GetGrid()->GetCellTextColour(row, C::COL_INSPECT), wxColour(128, 128, 128));
    }
    for (const char* marker : {"HACKED1", "HACKED2", "HACKED3"}) EXPECT_FALSE(std::filesystem::exists(tmp / marker));
}

TEST_F(GuiTest, ClickingASignedResultOpensTheSignedCopy) {
    makeFrame();
    frame->Drop(pdfs({"Vertrag.pdf", "Offen.pdf"}));
    makePdf("Vertrag_signed.pdf");
    frame->LastRets() = {0, -1};
    frame->SetRowResult(0, 0, "Signiert");
    frame->SetRowResult(1, -1, "zu wenig Speicher");

    wxGridEvent signedClick(C::ID_GRID, wxEVT_GRID_CELL_LEFT_CLICK, frame->GetGrid(), 0, C::COL_TARGET_NAME);
    frame->OnGridLeftClick(signedClick);
    EXPECT_FALSE(signedClick.GetSkipped());
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--view", docs + "/Vertrag_signed.pdf"}));

    // A failed row, and any other column, are left to the grid.
    for (int col : {int(C::COL_TARGET_NAME), int(C::COL_REASON)}) {
        wxGridEvent click(C::ID_GRID, wxEVT_GRID_CELL_LEFT_CLICK, frame->GetGrid(), 1, col);
        frame->OnGridLeftClick(click);
        EXPECT_TRUE(click.GetSkipped());
    }

    // A copy removed since: said so, and the row is no longer marked.
    std::filesystem::remove(docs + "/Vertrag_signed.pdf");
    wxGridEvent goneClick(C::ID_GRID, wxEVT_GRID_CELL_LEFT_CLICK, frame->GetGrid(), 0, C::COL_TARGET_NAME);
    wxTEST_DIALOG(frame->OnGridLeftClick(goneClick),
                  ExpectMessage(U("Die signierte Kopie ") + U((docs + "/Vertrag_signed.pdf").c_str()) +
                                U(" ist nicht mehr vorhanden."), "Warnung"));
    EXPECT_TRUE(frame->GetRowSignedCopy(0).empty());
    EXPECT_EQ(frame->GetGrid()->GetCellFont(0, C::COL_TARGET_NAME).GetWeight(), wxFONTWEIGHT_NORMAL);

    // Reported signed, but no copy there: not marked at all.
    frame->SetRowResult(0, 0, "Signiert");
    EXPECT_TRUE(frame->GetRowSignedCopy(0).empty());
    EXPECT_EQ(cell(0, C::COL_STATUS), U("signierte Kopie fehlt"));
}

TEST_F(GuiTest, MissingAssociationsAreReported) {
    makeFrame();
    wxTEST_DIALOG(OpenDocument(frame, wxString::FromUTF8(docs + "/daten.xyz")),
                  ExpectMessage(U("Das Dokument konnte nicht ge\xC3\xB6" "ffnet werden (Endung: .xyz unbekannt)!"),
                                "Warnung"));

    // Known type, but no program: the row is marked inspected all the same.
    std::filesystem::remove(home + "/.local/share/applications/recorder.desktop");
    frame->Drop(pdfs({"a.pdf"}));
    wxTEST_DIALOG(frame->MarkInspected(0), ExpectMessage("Mit der Endung '.pdf' ist kein Programm assoziiert"));
    EXPECT_EQ(cell(0, C::COL_INSPECT), "kontrolliert");
}

TEST_F(GuiTest, MissingManualIsNamedInTheWarning) {
    const std::string manual = Tarvik::platform::executableDir() + "/quillmark_handbuch.pdf";
    ASSERT_FALSE(std::filesystem::exists(manual));
    makeFrame();
    wxTEST_DIALOG(frame->OpenManual(),
                  ExpectMessage(U("Dokumentation konnte nicht ge\xC3\xB6" "ffnet werden (Datei ") +
                                    wxString::FromUTF8(manual) + " nicht vorhanden)!",
                                "Warnung"));
}

TEST(DesktopExec, FieldCodesAndQuotingGiveOneArgumentPerFile) {
    const wxString file = "/tmp/a b\"c.pdf";
    const struct {
        const char* exec;
        std::vector<wxString> argv;
    } cases[] = {
        {"evince %U", {"evince", file}},
        {"\"/opt/my viewer/bin/view\" --page=1 %f", {"/opt/my viewer/bin/view", "--page=1", file}},
        {"viewer", {"viewer", file}},
        {"viewer --title=%c %i %F", {"viewer", "--title=Name", file}},
        {"viewer \"quoted \\\"arg\\\"\" 100%% %u", {"viewer", "quoted \"arg\"", "100%", file}},
        {"viewer --file=%f", {"viewer", "--file=" + file}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(Tarvik::platform::ExpandExec(c.exec, file, "Name"), c.argv);
    }
}

TEST_F(GuiTest, FirstTipTickChecksThePdfAssociation) {
    std::filesystem::remove(tmp / "sys/mime/globs2");
    makeFrame();
    wxTimer timer;
    wxTimerEvent tick(timer);
    wxTEST_DIALOG(frame->OnTipTimer(tick),
                  ExpectMessage(U("Es ist nicht m\xC3\xB6glich Dokumente vor der Signatur zu kontrollieren !"),
                                "Kein Programm mit PDF assoziiert"));
    // Below the hint that no card is set up, which stays while it is true.
    const wxString tip = frame->GetTipsText()->GetValue().AfterLast('\n');
    EXPECT_TRUE(frame->GetTipsText()->GetValue().StartsWith(U("Zum Signieren fehlt die Einrichtung der Karte")));
    EXPECT_TRUE(tip.StartsWith("Klick") || tip.StartsWith("Steht") || tip.StartsWith("Die Tasten")) << tip;
    // Later ticks only change the tip.
    frame->OnTipTimer(tick);
}

} // namespace
