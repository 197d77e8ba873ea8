// Adding, removing and editing rows of the document grid.
#include "GuiFixture.h"
#include "common/SignedPdf.h"

#include "app/Quillmark.h"
#include "platform/wx/InstanceLink.h"

#include <wx/button.h>

#include <dlfcn.h>

#include <algorithm>
#include <iostream>
#include <cmath>

#include "app/Quillmark.h"

#include <wx/radiobut.h>

namespace {

using C = CMainFrame;

TEST_F(GuiTest, EmptyListHasNoRowAndTheFirstDocumentTakesRowZero) {
    makeFrame();
    EXPECT_TRUE(frame->IsListEmpty());
    EXPECT_EQ(frame->GetGrid()->GetNumberRows(), 0) << "an empty list shows no row";
    EXPECT_EQ(countText(), "0");
    frame->GetReasonField()->SetValue("Rechnung");
    const std::string path = makePdf("Vertrag.pdf", 1536);
    EXPECT_EQ(frame->Drop(wxArrayString(1, wxString::FromUTF8(path))), 1);
    EXPECT_EQ(frame->GetGrid()->GetNumberRows(), 1);
    EXPECT_EQ(cell(0, C::COL_NAME), "Vertrag.pdf");
    EXPECT_EQ(cell(0, C::COL_SIZE), "1,5 KB");
    EXPECT_EQ(cell(0, C::COL_INSPECT), "Kontrolle");
    EXPECT_EQ(cell(0, C::COL_REASON), "Rechnung");
    EXPECT_EQ(cell(0, C::COL_TARGET_NAME), "Vertrag_signed.pdf");
    // An empty target folder takes the folder of the first document.
    EXPECT_EQ(frame->GetTargetField()->GetValue(), wxString::FromUTF8(docs));
    EXPECT_EQ(cell(0, C::COL_TARGET_DIR), wxString::FromUTF8(docs));
    EXPECT_EQ(frame->GetRowTargetPath(0), wxString::FromUTF8(docs + "/Vertrag_signed.pdf"));
    EXPECT_TRUE(frame->GetGrid()->IsReadOnly(0, C::COL_NAME));
    EXPECT_FALSE(frame->GetGrid()->IsReadOnly(0, C::COL_REASON));
    EXPECT_EQ(countText(), "1 ");
}

TEST_F(GuiTest, TargetNamesKeepTheExtensionAfterTheLastDot) {
    const struct {
        const char* file;
        const char* target;
    } cases[] = {
        {"Vertrag.pdf", "Vertrag_signed.pdf"},
        {"Bericht.final.pdf", "Bericht.final_signed.pdf"},
        {"SCAN.PDF", "SCAN_signed.PDF"},
        {"Angebot 2024 (v2).Pdf", "Angebot 2024 (v2)_signed.Pdf"},
    };
    makeFrame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(frame->Drop(pdfs({c.file})), 1);
        EXPECT_EQ(cell(frame->GetDocumentCount() - 1, C::COL_TARGET_NAME), wxString::FromUTF8(c.target));
    }
}

TEST_F(GuiTest, OnlyPdfDocumentsAreAccepted) {
    makeFrame();
    std::filesystem::create_directories(docs + "/Ordner.pdf");
    testutil::spit(docs + "/notiz.txt", "x");
    const struct {
        const char* name;
        wxArrayString paths;
    } cases[] = {
        {"a text file among PDFs", [&] {
             wxArrayString a = pdfs({"a.pdf"});
             a.Add(wxString::FromUTF8(docs + "/notiz.txt"));
             return a;
         }()},
        {"no extension", wxArrayString(1, wxString::FromUTF8(docs + "/pdf"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int added = -1;
        wxTEST_DIALOG(added = frame->Drop(c.paths),
                      ExpectMessage(U("Es k\xC3\xB6nnen nur pdf Dokumente signiert werden"), "Warnung"));
        EXPECT_EQ(added, 0);
        EXPECT_TRUE(frame->IsListEmpty());
        EXPECT_EQ(frame->GetDocumentCount(), 0);
    }
    // A dropped folder is a folder to list, whatever its name ends in; this one holds no PDF.
    {
        int added = -1;
        wxTEST_DIALOG(added = frame->Drop(wxArrayString(1, wxString::FromUTF8(docs + "/Ordner.pdf"))),
                      ExpectMessage(U("Verzeichnis enth\xC3\xA4lt keine PDF Dokumente!"), "Warnung"));
        EXPECT_EQ(added, 0);
        EXPECT_TRUE(frame->IsListEmpty());
        EXPECT_EQ(frame->GetDocumentCount(), 0);
    }
}

TEST_F(GuiTest, RemoveAllLeavesNoRowAndTheNextDocumentTakesRowZero) {
    makeFrame();
    frame->Drop(pdfs({"a.pdf", "b.pdf"}));
    frame->LastRets() = {0, -1};
    wxTEST_DIALOG(frame->ProcessContextCommand(C::ID_REMOVE_ALL, 1),
                  wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_YES, false,
                                                 "Wirklich alle Dokumente aus Liste entfernen ?"));
    EXPECT_EQ(frame->GetGrid()->GetNumberRows(), 0);
    EXPECT_TRUE(frame->LastRets().empty());
    EXPECT_EQ(countText(), "0 ");
    frame->Drop(pdfs({"c.pdf"}));
    EXPECT_EQ(cell(0, C::COL_NAME), "c.pdf");
    EXPECT_EQ(countText(), "1 ");
}

TEST_F(GuiTest, RemovingSuccessfulRowsKeepsTheFailedOnes) {
    makeFrame();
    frame->Drop(pdfs({"ok1.pdf", "kaputt.pdf", "ok2.pdf"}));
    frame->LastRets() = {0, -1, 0};
    frame->MarkRowSigned(0);
    frame->MarkRowSigned(2);
    EXPECT_TRUE(frame->GetGrid()->IsReadOnly(0, C::COL_REASON));
    frame->ProcessContextCommand(C::ID_REMOVE_SIGNED, -1);
    ASSERT_EQ(frame->GetDocumentCount(), 1);
    EXPECT_EQ(cell(0, C::COL_NAME), "kaputt.pdf");
    EXPECT_EQ(frame->GetDocumentPath(0), wxString::FromUTF8(docs + "/kaputt.pdf"));
    EXPECT_TRUE(frame->LastRets().empty());
    EXPECT_EQ(countText(), "1 ");

    // Its "Ergebnis" cell now opens nothing: the click goes on to the grid.
    wxGridEvent click(C::ID_GRID, wxEVT_GRID_CELL_LEFT_CLICK, frame->GetGrid(), 0, C::COL_TARGET_NAME);
    frame->OnGridLeftClick(click);
    EXPECT_TRUE(click.GetSkipped());
}

TEST_F(GuiTest, AddingAfterARunOffersToRemoveTheSignedRowsFirst) {
    makeFrame();
    frame->Drop(pdfs({"a.pdf", "b.pdf"}));
    frame->LastRets() = {0, -2};
    const wxString question = "Sollen zuerst die erfolgreich signierten Dokumente entfernt werden ?";
    wxTEST_DIALOG(frame->Drop(pdfs({"c.pdf"})), ExpectMessage(question, "Frage", wxID_NO));
    EXPECT_EQ(frame->GetDocumentCount(), 3);
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, -2}));

    // A row added after the run has no result: removing it leaves the results alone.
    wxConfigBase::Get()->Write("/Confirmations/OnRemoveRow", 5103L);
    frame->RemoveRow(2);
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, -2}));
    frame->RemoveRow(0);
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{-2}));
    EXPECT_EQ(cell(0, C::COL_NAME), "b.pdf");

    frame->LastRets() = {0};
    wxTEST_DIALOG(frame->Drop(pdfs({"d.pdf"})), ExpectMessage(question, "Frage", wxID_YES));
    ASSERT_EQ(frame->GetDocumentCount(), 1);
    EXPECT_EQ(cell(0, C::COL_NAME), "d.pdf");
}

// Reason and place follow the side field in the rows that were not edited by hand.
TEST_F(GuiTest, ReasonAndPlaceReachOnlyTheRowsThatFollowedTheField) {
    makeFrame();
    const struct {
        wxTextCtrl* field;
        int col;
    } cases[] = {{frame->GetReasonField(), C::COL_REASON}, {frame->GetPlaceField(), C::COL_PLACE}};
    frame->GetReasonField()->SetValue("A");
    frame->GetPlaceField()->SetValue("A");
    frame->Drop(pdfs({"1.pdf", "2.pdf", "3.pdf"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col);
        frame->GetGrid()->SetCellValue(2, c.col, "B");  // edited by hand
        c.field->SetValue("C");
        EXPECT_EQ(cell(0, c.col), "C");
        EXPECT_EQ(cell(1, c.col), "C");
        EXPECT_EQ(cell(2, c.col), "B");
    }
}

TEST_F(GuiTest, TargetFolderReachesEveryRow) {
    makeFrame();
    // With an empty list no row is made.
    frame->GetTargetField()->SetValue("/srv/leer");
    EXPECT_EQ(frame->GetGrid()->GetNumberRows(), 0);
    frame->Drop(pdfs({"1.pdf", "2.pdf"}));
    EXPECT_EQ(cell(1, C::COL_TARGET_DIR), "/srv/leer");
    frame->GetGrid()->SetCellValue(1, C::COL_TARGET_DIR, "/eigen");
    frame->GetTargetField()->SetValue("/srv/neu");
    EXPECT_EQ(cell(0, C::COL_TARGET_DIR), "/srv/neu");
    EXPECT_EQ(cell(1, C::COL_TARGET_DIR), "/srv/neu");
    frame->SetTargetFolder("/srv/gewaehlt");
    EXPECT_EQ(frame->GetTargetField()->GetValue(), "/srv/gewaehlt");
    EXPECT_EQ(cell(1, C::COL_TARGET_DIR), "/srv/gewaehlt");
}

TEST_F(GuiTest, ReasonTypedBeforeAddingKeepsFollowingTheField) {
    makeFrame();
    frame->GetReasonField()->SetValue("Entwurf");
    frame->Drop(pdfs({"1.pdf"}));
    frame->GetReasonField()->SetValue("Freigabe");
    EXPECT_EQ(cell(0, C::COL_REASON), "Freigabe");
}

// One German form, whatever the user's number format: "11,9 KB".
TEST_F(GuiTest, FileSizesInOneGermanForm) {
    const unsigned long long MB = 1ull << 20;
    const struct {
        const char* locale;
        unsigned long long size;
        const char* text;
    } cases[] = {
        {"de_AT.UTF-8", 0, "0 B"},           {"de_AT.UTF-8", 1023, "1023 B"},
        {"de_AT.UTF-8", 1024, "1,0 KB"},     {"de_AT.UTF-8", 1536, "1,5 KB"},
        {"de_AT.UTF-8", 12186, "11,9 KB"},   {"de_AT.UTF-8", 1048575, "1,0 MB"},
        {"de_AT.UTF-8", MB, "1,0 MB"},       {"de_AT.UTF-8", 1500000, "1,4 MB"},
        {"de_AT.UTF-8", 10 * 1024, "10,0 KB"}, {"de_AT.UTF-8", 3584 * MB, "3,5 GB"},
        {"en_US.UTF-8", 1536, "1,5 KB"},     {"en_US.UTF-8", 1500000, "1,4 MB"},
        {"C", 1536, "1,5 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        setenv("LC_ALL", c.locale, 1);
        const std::string p = docs + "/size.pdf";
        testutil::spit(p, "");
        std::filesystem::resize_file(p, c.size);  // sparse, so large sizes cost nothing
        EXPECT_EQ(FormatFileSize(wxString::FromUTF8(p)), c.text);
    }
    EXPECT_EQ(FormatFileSize(wxString::FromUTF8(docs + "/fehlt.pdf")), "");
}

TEST_F(GuiTest, FileDialogSelectionAcceptsAtMost1400Files) {
    makeFrame();
    wxArrayString many;
    for (int i = 0; i < 1401; ++i) many.Add(wxString::Format("%s/f%04d.pdf", wxString::FromUTF8(docs), i));
    wxTEST_DIALOG(frame->AddSelectedFiles(many),
                  ExpectMessage(U("Es wurden zuviele Dokumente ausgew\xC3\xA4hlt, bitte verwenden sie Menu "
                                  "\"Datei\" -> \"Verzeichnis hinzuf\xC3\xBCgen\", oder w\xC3\xA4hlen sie die "
                                  "Dokumente in mehreren Schritten aus."),
                                "Warnung"));
    EXPECT_EQ(frame->GetDocumentCount(), 0);
    many.RemoveAt(1400);
    frame->AddSelectedFiles(many);
    EXPECT_EQ(frame->GetDocumentCount(), 1400);
    EXPECT_EQ(countText(), "1400 ");
}

TEST_F(GuiTest, FolderAddsItsPdfFilesOnly) {
    makeFrame();
    makePdf("b.pdf");
    makePdf("A.PDF");
    testutil::spit(docs + "/c.txt", "x");
    std::filesystem::create_directories(docs + "/sub");
    testutil::spit(docs + "/sub/d.pdf", "x");
    frame->AddFolder(wxString::FromUTF8(docs));
    ASSERT_EQ(frame->GetDocumentCount(), 2);
    EXPECT_EQ(cell(0, C::COL_NAME), "A.PDF");
    EXPECT_EQ(cell(1, C::COL_NAME), "b.pdf");

    std::filesystem::create_directories(docs + "/leer");
    wxTEST_DIALOG(frame->AddFolder(wxString::FromUTF8(docs + "/leer")),
                  ExpectMessage(U("Verzeichnis enth\xC3\xA4lt keine PDF Dokumente!"), "Warnung"));
    EXPECT_EQ(frame->GetDocumentCount(), 2);
}

// Our own signed copies are not taken up again (they would become "*_signed_signed.pdf"),
// whether the folder comes from the menu or is dropped onto the window; the Tips say so.
TEST_F(GuiTest, FolderSkipsOurSignedCopiesFromTheMenuAndByDrop) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "menu");
        makeFrame();
        const std::string folder = docs + (drop ? "/gezogen" : "/gewaehlt");
        std::filesystem::create_directories(folder);
        for (const char* name : {"Vertrag.pdf", "Vertrag_signed.pdf", "ALT_SIGNED.PDF", "notiz.txt"})
            testutil::spit(folder + "/" + name, "x");
        const wxString path = wxString::FromUTF8(folder);
        const int added = drop ? frame->Drop(wxArrayString(1, &path)) : frame->AddFolder(path);
        EXPECT_EQ(added, 1);
        ASSERT_EQ(frame->GetDocumentCount(), 1);
        EXPECT_EQ(cell(0, C::COL_NAME), "Vertrag.pdf");
        EXPECT_EQ(frame->GetTipsText()->GetValue().AfterLast('\n'),
                  U("2 bereits signierte Kopien (*_signed.pdf) in \xE2\x80\x9E") + path +
                      U("\xE2\x80\x9C wurden nicht aufgenommen."));
        closeForced();
    }
    makeFrame();
    std::filesystem::create_directories(docs + "/nur");
    testutil::spit(docs + "/nur/a_signed.pdf", "x");
    wxTEST_DIALOG(frame->AddFolder(wxString::FromUTF8(docs + "/nur")),
                  ExpectMessage(U("Verzeichnis enth\xC3\xA4lt nur bereits signierte Kopien (*_signed.pdf), keine zu "
                                  "signierenden PDF Dokumente!"),
                                "Warnung"));
    EXPECT_EQ(frame->GetDocumentCount(), 0);
}

// Tab and Shift+Tab leave the document list for the neighbouring controls; the
// "Datei" menu has its mnemonic.
TEST_F(GuiTest, TabLeavesTheDocumentList) {
    makeFrame();
    frame->Drop(pdfs({"a.pdf", "b.pdf"}));
    wxGrid* grid = frame->GetGrid();
    for (bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "Shift+Tab" : "Tab");
        grid->SetGridCursor(0, C::COL_NAME);
        grid->GetGridWindow()->SetFocus();
        wxKeyEvent tab(wxEVT_KEY_DOWN);
        tab.m_keyCode = WXK_TAB;
        tab.m_shiftDown = backward;
        tab.SetEventObject(grid->GetGridWindow());
        grid->GetGridWindow()->GetEventHandler()->ProcessEvent(tab);
        wxTheApp->Yield(true);
        EXPECT_EQ(grid->GetGridCursorRow(), 0);
        EXPECT_EQ(grid->GetGridCursorCol(), int(C::COL_NAME)) << "Tab moved between cells instead";
        // Where GTK put the window's keyboard focus (a window without a window manager
        // never gets wxWidgets' focus events); GTK is loaded already, its headers need not be.
        using GetFocus = void* (*)(void*);
        using IsAncestor = int (*)(void*, void*);
        auto getFocus = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
        auto isAncestor = reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
        ASSERT_TRUE(getFocus && isAncestor);
        void* focus = getFocus(frame->GetHandle());
        // Without a card "Alle Signieren" is off: Shift+Tab wraps round to the refresh button.
        wxWindow* expected = frame->FindWindow(backward ? C::ID_REFRESH_TOKENS : C::ID_ADD_DOCUMENTS);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(frame->NextControlAfterList(!backward), expected);
        EXPECT_TRUE(focus && (focus == expected->GetHandle() || isAncestor(focus, expected->GetHandle())))
            << "Tab stayed inside the list";
    }
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0), "&Datei");
}

TEST_F(GuiTest, StartArgumentsSelectKindConversionFieldsAndDocuments) {
    makeFrame();
    frame->GetPlaceField()->SetValue("Linz");
    makePdf("Rechnung1.pdf");
    makePdf("Rechnung2.pdf");
    CommandLineValues none;
    none.reason = "ohne Verzeichnis";
    frame->ApplyStartArguments(none);
    EXPECT_EQ(frame->GetReasonField()->GetValue(), "");

    CommandLineValues v;
    v.directory = wxString::FromUTF8(docs);
    v.qualified = false;
    v.convert = true;
    v.reason = "Rechnung";
    v.targetDir = "/srv/signiert";
    frame->ApplyStartArguments(v);
    EXPECT_TRUE(frame->GetAdvancedRadio()->GetValue());
    EXPECT_FALSE(frame->GetQualifiedRadio()->GetValue());
    EXPECT_TRUE(frame->GetConvertBox()->GetValue());
    EXPECT_EQ(frame->GetPlaceField()->GetValue(), "Linz");
    ASSERT_EQ(frame->GetDocumentCount(), 2);
    EXPECT_EQ(cell(1, C::COL_REASON), "Rechnung");
    EXPECT_EQ(cell(1, C::COL_PLACE), "Linz");
    EXPECT_EQ(cell(1, C::COL_TARGET_DIR), "/srv/signiert");
}

// The desktop opens a PDF with the workbench: the one document is listed, not its folder.
TEST_F(GuiTest, StartArgumentThatIsAPdfListsThatDocument) {
    makeFrame();
    makePdf("Rechnung1.pdf");
    CommandLineValues v;
    v.directory = wxString::FromUTF8(makePdf("Vertrag.pdf"));
    frame->ApplyStartArguments(v);
    ASSERT_EQ(frame->GetDocumentCount(), 1);
    EXPECT_EQ(cell(0, C::COL_NAME), "Vertrag.pdf");
    EXPECT_EQ(frame->GetTargetField()->GetValue(), wxString::FromUTF8(docs));
}

// A column the user widens or narrows keeps that width (never narrower than its header),
// also after the next documents and in the next start; a double click on its edge fits it
// to its text again.
TEST_F(GuiTest, ColumnsResizedByHandAreKeptAndRemembered) {
    makeFrame();
    frame->Drop(pdfs({"Rechnung_mit_langem_Namen.pdf"}));
    wxGrid* grid = frame->GetGrid();
    const int fitted = grid->GetColSize(C::COL_NAME);
    auto resizeByHand = [&](int col, int width) {
        grid->SetColSize(col, width);
        wxGridSizeEvent resized(C::ID_GRID, wxEVT_GRID_COL_SIZE, grid, col);
        grid->ProcessWindowEvent(resized);
    };
    resizeByHand(C::COL_NAME, fitted + 150);
    resizeByHand(C::COL_REASON, 20);
    EXPECT_EQ(grid->GetColSize(C::COL_NAME), fitted + 150);
    EXPECT_EQ(grid->GetColSize(C::COL_REASON), frame->ColumnFloor(C::COL_REASON)) << "the header stays whole: "
                                                                                  << grid->GetColLabelValue(C::COL_REASON);
    frame->Drop(pdfs({"b.pdf"}));
    EXPECT_EQ(grid->GetColSize(C::COL_NAME), fitted + 150);
    closeForced();

    makeFrame();
    grid = frame->GetGrid();
    frame->Drop(pdfs({"Rechnung_mit_langem_Namen.pdf"}));
    EXPECT_EQ(grid->GetColSize(C::COL_NAME), fitted + 150) << "the width is remembered";
    wxGridSizeEvent autoSize(C::ID_GRID, wxEVT_GRID_COL_AUTO_SIZE, grid, C::COL_NAME);
    grid->ProcessWindowEvent(autoSize);
    EXPECT_EQ(grid->GetColSize(C::COL_NAME), fitted);
}

// Long names and paths at the minimum, the default and a large size: every header whole,
// short texts whole, long ones shortened in the middle up to a limit (whole in the
// tooltip), and the list scrolls sideways when the columns need more than its width; the
// status column as wide as its longest text, the rest of the room left to nobody; the
// side boxes' labels whole; the list starts at the left, also after "Alle Entfernen".
TEST_F(GuiTest, ColumnsFitTheirTextAndNoHeaderIsClipped) {
    makeFrame();
    frame->GetReasonField()->SetValue("Freigabe");
    frame->GetPlaceField()->SetValue("Wien");
    const std::string longName = std::string(180, 'x') + "_Vertrag.pdf";
    wxArrayString names = pdfs({"a.pdf", longName.c_str()});
    // Other producers' names where the corpus is there; the long target folder of a real desktop.
    const std::string corpus = testutil::corpusDir();
    if (std::filesystem::exists(corpus)) {
        for (const auto& e : std::filesystem::directory_iterator(corpus))
            if (e.path().extension() == ".pdf") names.Add(wxString::FromUTF8(e.path().string()));
    } else {
        std::cerr << "[ NOTICE ] corpus not found at " << corpus << ": only our own long names\n";
    }
    frame->SetTargetFolder(wxString::FromUTF8(tmp / "Benutzer/Dokumente/Vertr\xC3\xA4ge 2026/signierte Kopien"));
    frame->Drop(names);
    wxGrid* grid = frame->GetGrid();
    frame->SetRowResult(0, -10, "verschl\xC3\xBCsselt");
    // A picture at the size of a first start, for a person to look at.
    for (int i = 0; i < 30; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    EXPECT_TRUE(saveScreenshot(frame, "gui-columns.png"));
    for (const wxSize& size : {frame->GetMinSize(), wxSize(861, 572), wxSize(1600, 1000)}) {
        SCOPED_TRACE(wxString::Format("%dx%d", size.x, size.y).utf8_string());
        frame->SetSize(size);
        for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
        frame->FitColumns();
        int total = 0;
        for (int c = 0; c < grid->GetNumberCols(); ++c) {
            SCOPED_TRACE(grid->GetColLabelValue(c).utf8_string());
            const int width = grid->GetColSize(c);
            total += width;
            EXPECT_GE(width, grid->GetTextExtent(grid->GetColLabelValue(c)).x + 2 * grid->GetCharWidth())
                << "the header is clipped";
            EXPECT_LE(width, frame->ColumnCap(c) + 4 * grid->GetCharWidth());
            for (int r = 0; r < grid->GetNumberRows(); ++r) {
                const wxFont font = grid->GetCellFont(r, c);
                int text = 0;
                grid->GetTextExtent(grid->GetCellValue(r, c), &text, nullptr, nullptr, nullptr, &font);
                if (text < frame->ColumnCap(c)) EXPECT_GE(width, text) << "cut: " << grid->GetCellValue(r, c);
            }
        }
        const int status = grid->GetColSize(C::COL_STATUS);
        EXPECT_LE(status, std::max(grid->GetTextExtent(U("PDF ist verschl\xC3\xBCsselt")).x, frame->ColumnFloor(C::COL_STATUS)) +
                              6 * grid->GetCharWidth())
            << "the status column takes more than its longest text";
        if (total > grid->GetGridWindow()->GetClientSize().x)
            EXPECT_GT(grid->GetScrollRange(wxHORIZONTAL), grid->GetScrollThumb(wxHORIZONTAL))
                << "no scroll bar to reach the last columns";
        EXPECT_EQ(grid->GetViewStart().x, 0);
        EXPECT_EQ(grid->GetCellFitMode(1, C::COL_NAME).GetEllipsizeMode(), wxELLIPSIZE_MIDDLE);
        for (wxWindow* w : {static_cast<wxWindow*>(frame->GetConvertBox()), static_cast<wxWindow*>(frame->GetQualifiedRadio()),
                            static_cast<wxWindow*>(frame->GetAdvancedRadio())}) {
            EXPECT_GE(w->GetSize().x, w->GetBestSize().x) << w->GetLabel();
        }
    }
    EXPECT_EQ(frame->CellToolTip(1, C::COL_NAME), U((docs + "/" + longName).c_str()));

    grid->Scroll(5, 0);
    wxTEST_DIALOG(frame->ProcessContextCommand(C::ID_REMOVE_ALL, 0),
                  wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_YES, false));
    EXPECT_EQ(grid->GetViewStart().x, 0);
}

TEST_F(GuiTest, EnableControlsLocksTheWindowButNotTheMenus) {
    makeFrame();
    frame->EnableControls(false);
    EXPECT_FALSE(frame->GetGrid()->IsEnabled());
    EXPECT_FALSE(frame->GetReasonField()->IsEnabled());
    EXPECT_FALSE(frame->GetTargetField()->IsEnabled());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(C::ID_MENU_ADD_DOCUMENTS));
    frame->EnableControls(true);
    EXPECT_TRUE(frame->GetGrid()->IsEnabled());
    EXPECT_TRUE(frame->GetCountField()->IsEnabled());
}

} // namespace

// A second start's documents reach the window through its socket: several PDFs, or a
// folder; while the window is held (a run) they wait and are listed after.
TEST_F(GuiTest, SecondStartsDocumentsAreListed) {
    makeFrame();
    const std::string socket = tmp / "q.socket";
    auto listener = ListenForSecondStarts(frame, socket);
    ASSERT_TRUE(listener->listening());
    auto settle = [] {
        for (int i = 0; i < 20; ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
    };
    makePdf("a.pdf");
    makePdf("b.pdf");
    EXPECT_TRUE(Tarvik::platform::ForwardToRunningInstance(socket, {docs + "/a.pdf", docs + "/b.pdf"}));
    settle();
    ASSERT_EQ(frame->GetDocumentCount(), 2);
    EXPECT_EQ(cell(1, C::COL_NAME), "b.pdf");

    const std::string folder = tmp / "ordner";
    std::filesystem::create_directories(folder);
    testutil::spit(folder + "/c.pdf", "x");
    frame->Disable();  // as during a run
    EXPECT_TRUE(Tarvik::platform::ForwardToRunningInstance(socket, {folder}));
    settle();
    EXPECT_EQ(frame->GetDocumentCount(), 2) << "nothing is added while the window is held";
    frame->Enable();
    for (int i = 0; i < 100 && frame->GetDocumentCount() < 3; ++i) settle();
    ASSERT_EQ(frame->GetDocumentCount(), 3);
    EXPECT_EQ(cell(2, C::COL_NAME), "c.pdf");

    // A second start's options reach the window as the first start would apply them, its
    // documents follow them.
    CommandLineValues second;
    wxCmdLineParser parser;
    DeclareCommandLine(parser);
    wxArrayString args;
    for (const char* a : {"quillmark", "-r", "Freigabe 2026", "-l", "Graz", "-nq", "d.pdf"}) args.push_back(a);
    SetArguments(parser, NormaliseArguments(args));
    ASSERT_EQ(parser.Parse(false), 0);
    ASSERT_TRUE(ApplyCommandLine(parser, second));
    makePdf("d.pdf");
    std::vector<std::string> forwarded;
    for (const wxString& o : ForwardedOptions(second)) forwarded.push_back(o.utf8_string());
    forwarded.push_back(docs + "/d.pdf");
    EXPECT_TRUE(Tarvik::platform::ForwardToRunningInstance(socket, forwarded));
    for (int i = 0; i < 100 && frame->GetDocumentCount() < 4; ++i) settle();
    ASSERT_EQ(frame->GetDocumentCount(), 4);
    EXPECT_EQ(frame->GetReasonField()->GetValue(), "Freigabe 2026");
    EXPECT_EQ(frame->GetPlaceField()->GetValue(), "Graz");
    EXPECT_TRUE(frame->GetAdvancedRadio()->GetValue());
    EXPECT_EQ(cell(3, C::COL_REASON), "Freigabe 2026");
    EXPECT_EQ(cell(3, C::COL_PLACE), "Graz");

    // No window listening: the second start is told so.
    listener.reset();
    EXPECT_FALSE(Tarvik::platform::ForwardToRunningInstance(socket, {docs + "/a.pdf"}, 200));
}

namespace {

// WCAG contrast ratio of two colours (1 to 21).
double contrast(const wxColour& a, const wxColour& b) {
    auto luminance = [](const wxColour& c) {
        auto channel = [](unsigned char v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace

// Links and status colours read on the theme's background, light or dark (the test
// command runs this once more under a dark theme).
TEST_F(GuiTest, ColoursReadOnTheThemesBackground) {
    makeFrame();
    frame->Drop(pdfs({"a.pdf", "b.pdf"}));
    makePdf("a_signed.pdf");
    frame->SetRowResult(0, 0, "Signiert");
    frame->SetRowResult(1, -10, "verschl\xC3\xBCsselt");
    wxGrid* grid = frame->GetGrid();
    const wxColour background = grid->GetDefaultCellBackgroundColour();
    const struct {
        const char* what;
        int row, col;
    } cells[] = {
        {"Kontrolle link", 0, C::COL_INSPECT},
        {"signed copy link", 0, C::COL_TARGET_NAME},
        {"status signed", 0, C::COL_STATUS},
        {"status failed", 1, C::COL_STATUS},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.what);
        const wxColour text = grid->GetCellTextColour(c.row, c.col);
        EXPECT_GE(contrast(text, background), 3.0) << text.GetAsString(wxC2S_HTML_SYNTAX) << " on "
                                                   << background.GetAsString(wxC2S_HTML_SYNTAX);
    }
}
