// Opening documents with the desktop's associated program, and the tips.
#include "GuiFixture.h"

#include "platform/Platform.h"
#include "platform/wx/Desktop.h"

#include <iostream>
#include <sys/stat.h>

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
    wxTEST_DIALOG(EXPECT_FALSE(OpenDocument(frame, wxString::FromUTF8(docs + "/daten.xyz"))),
                  ExpectMessage(U("Das Dokument konnte nicht ge\xC3\xB6" "ffnet werden (Endung: .xyz unbekannt)!"),
                                "Warnung"));

    // Known type, but no program: said so, and the row is not marked reviewed.
    std::filesystem::remove(home + "/.local/share/applications/recorder.desktop");
    frame->Drop(pdfs({"a.pdf"}));
    wxTEST_DIALOG(frame->MarkInspected(0), ExpectMessage("Mit der Endung '.pdf' ist kein Programm assoziiert"));
    EXPECT_EQ(cell(0, C::COL_INSPECT), "Kontrolle");

    // A viewer named by the desktop that is not installed: nothing started, nothing marked.
    testutil::spit(home + "/.local/share/applications/recorder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Weg\nExec=/nonexistent/viewer %f\nMimeType=application/pdf;\n");
    wxTEST_DIALOG(frame->MarkInspected(0),
                  ExpectMessage(U("Das Programm /nonexistent/viewer konnte nicht gestartet werden.")));
    EXPECT_EQ(cell(0, C::COL_INSPECT), "Kontrolle");
}

// Quillmark registered for PDF (the package's desktop entry), even as the default: a
// document to look at goes to the viewer behind it, never into our own list; with no
// viewer but ours, the window says so.
TEST_F(GuiTest, DocumentsOpenInTheViewerNeverInQuillmark) {
    const std::string apps = home + "/.local/share/applications";
    const std::string ownBin = tmp / "bin";
    std::filesystem::create_directories(ownBin);
    testutil::spit(ownBin + "/quillmark", "#!/bin/sh\ntouch \"" + (tmp / "QUILLMARK_STARTED") + "\"\n");
    chmod((ownBin + "/quillmark").c_str(), 0755);
    // Ours by id, by name and by the program's path under another entry's id.
    testutil::spit(apps + "/quillmark.desktop", "[Desktop Entry]\nType=Application\nName=Quillmark\nExec=quillmark "
                                                "%F\nMimeType=application/pdf;\n");
    testutil::spit(apps + "/z-signer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Quillmark\nExec=" + ownBin + "/quillmark %F\nMimeType=application/pdf;\n");
    testutil::spit(apps + "/mimeinfo.cache", "[MIME Cache]\napplication/pdf=quillmark.desktop;z-signer.desktop;recorder.desktop;\n");
    testutil::spit(home + "/.config/mimeapps.list", "[Default Applications]\napplication/pdf=quillmark.desktop;\n");
    const wxString ownPath = wxString::FromUTF8(ownBin + "/quillmark");
    const std::vector<wxString> ours{"quillmark.desktop", "quillmark", ownPath};
    const std::vector<wxString> viewer =
        Tarvik::platform::OpenCommandFor("application/pdf", "/d/x.pdf", ours);
    ASSERT_FALSE(viewer.empty());
    EXPECT_EQ(viewer.back(), "/d/x.pdf");
    EXPECT_EQ(viewer[1], "--view") << "the recorder, passed over nothing else";

    makeFrame();
    frame->Drop(pdfs({"Vertrag.pdf"}));
    frame->MarkInspected(0);
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--view", docs + "/Vertrag.pdf"}));
    EXPECT_EQ(cell(0, C::COL_INSPECT), "kontrolliert");
    EXPECT_EQ(frame->GetDocumentCount(), 1);

    // Only Quillmark itself: said so, nothing started, nothing marked.
    std::filesystem::remove(apps + "/recorder.desktop");
    std::filesystem::remove(apps + "/z-signer.desktop");
    frame->Drop(pdfs({"Angebot.pdf"}));
    wxTEST_DIALOG(frame->MarkInspected(1),
                  ExpectMessage(U("Au\xC3\x9F" "er Quillmark ist kein Programm zum Anzeigen von PDF-Dokumenten "
                                  "eingerichtet. Bitte einen PDF-Betrachter installieren (z.\xC2\xA0" "B. Evince oder Okular)."),
                                "Warnung"));
    EXPECT_EQ(cell(1, C::COL_INSPECT), "Kontrolle");
    EXPECT_FALSE(std::filesystem::exists(tmp / "QUILLMARK_STARTED"));
    EXPECT_EQ(frame->GetDocumentCount(), 2);
}

// The same document twice (by another spelling of its path too): listed once.
TEST_F(GuiTest, TheListRefusesAPathItHolds) {
    makeFrame();
    const wxArrayString first = pdfs({"a.pdf", "b.pdf"});
    EXPECT_EQ(frame->Drop(first), 2);
    wxArrayString again;
    again.Add(wxString::FromUTF8(docs + "/./a.pdf"));
    again.Add(wxString::FromUTF8(makePdf("c.pdf")));
    again.Add(wxString::FromUTF8(docs + "/../docs/c.pdf"));
    EXPECT_EQ(frame->Drop(again), 1);
    EXPECT_EQ(frame->GetDocumentCount(), 3);
    EXPECT_EQ(countText(), "3 ");
    EXPECT_NE(frame->GetTipsText()->GetValue().Find("2 Dokumente sind bereits in der Liste"), wxNOT_FOUND)
        << frame->GetTipsText()->GetValue();
}

// The manual is found beside the program (installed) or in the build tree's doc/.
TEST_F(GuiTest, ManualIsFoundOrNamedInTheWarning) {
    const std::string beside = Tarvik::platform::executableDir() + "/quillmark_handbuch.pdf";
    const std::string built = Tarvik::platform::executableDir() + "/../doc/quillmark_handbuch.pdf";
    ASSERT_FALSE(std::filesystem::exists(beside));
    makeFrame();
    if (std::filesystem::exists(built)) {
        frame->OpenManual();
        const std::vector<std::string> args = recordedArgs();
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(std::filesystem::canonical(args[1]), std::filesystem::canonical(built));
        return;
    }
    std::cerr << "[ NOTICE ] no manual built (groff missing): only its warning is tested\n";
    wxTEST_DIALOG(frame->OpenManual(),
                  ExpectMessage(U("Dokumentation konnte nicht ge\xC3\xB6" "ffnet werden (Datei ") +
                                    wxString::FromUTF8(beside) + " nicht vorhanden)!",
                                "Warnung"));
}

// A row's tooltip follows the mouse from cell to cell, and goes when the mouse leaves the
// list, when rows change and when a run takes the window.
TEST_F(GuiTest, TooltipsFollowTheMouseAndGoWithTheirState) {
    makeFrame();
    frame->Drop(pdfs({"a.pdf", "b.pdf"}));
    wxGrid* grid = frame->GetGrid();
    wxWindow* cells = grid->GetGridWindow();
    auto moveTo = [&](int row, int col) {
        const wxRect r = grid->CellToRect(row, col);
        wxMouseEvent move(wxEVT_MOTION);
        move.SetPosition(grid->CalcScrolledPosition(r.GetPosition()) + wxPoint(2, 2));
        move.SetEventObject(cells);
        cells->GetEventHandler()->ProcessEvent(move);
    };
    moveTo(0, C::COL_NAME);
    EXPECT_EQ(frame->ShownCellToolTip(), U((docs + "/a.pdf").c_str()));
    moveTo(1, C::COL_NAME);
    EXPECT_EQ(frame->ShownCellToolTip(), U((docs + "/b.pdf").c_str()));
    moveTo(1, C::COL_SIZE);
    EXPECT_EQ(frame->ShownCellToolTip(), "") << "a cell without a tip keeps none";
    moveTo(1, C::COL_NAME);
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(cells);
    cells->GetEventHandler()->ProcessEvent(leave);
    EXPECT_EQ(frame->ShownCellToolTip(), "");
    moveTo(0, C::COL_NAME);
    frame->EnableControls(false);
    EXPECT_EQ(frame->ShownCellToolTip(), "") << "the tip outlives the state it described";
    frame->EnableControls(true);
    moveTo(1, C::COL_NAME);
    frame->Drop(pdfs({"c.pdf"}));
    EXPECT_EQ(frame->ShownCellToolTip(), "");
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
