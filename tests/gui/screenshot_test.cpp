// A picture of the main window with three documents, for a person to look at.
#include "GuiFixture.h"
#include "ui/Messages.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace {

TEST_F(GuiTest, ScreenshotWithThreeDocuments) {
    makeFrame();
    frame->GetReasonField()->SetValue("Rechnungsfreigabe");
    frame->GetPlaceField()->SetValue("Wien");
    wxArrayString paths;
    paths.Add(wxString::FromUTF8(makePdf("Rechnung_2024-001.pdf", 48213)));
    paths.Add(wxString::FromUTF8(makePdf("Bericht.final.pdf", 1500000)));
    paths.Add(wxString::FromUTF8(makePdf("SCAN.PDF", 812)));
    frame->Drop(paths);
    for (int i = 0; i < 50; ++i) {
        wxTheApp->Yield(true);
        frame->Update();
        wxMilliSleep(10);
    }
    // Other tests may show their windows on the same display: ours goes on top last.
    ASSERT_TRUE(saveScreenshot(frame, "gui-main-window.png"));
    wxImage back(wxString::FromUTF8(std::string(QUILL_BINARY_DIR) + "/gui-main-window.png"), wxBITMAP_TYPE_PNG);
    EXPECT_EQ(back.GetSize(), frame->GetScreenRect().GetSize());
}

// A real message box, shown as the user sees it, for its picture; Enter answers it with its
// default button.
TEST_F(GuiTest, ScreenshotOfAMessageBox) {
    makeFrame();
    frame->SetSize(0, 0, 861, 572);
    bool saved = false, answered = false;
    wxTimer shoot;
    shoot.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        auto* box = shownDialog<wxGenericMessageDialog>();
        ASSERT_NE(box, nullptr);
        saved = saveScreenshotOf({frame, box}, "gui-message-box.png");
        // The box has no minimise or maximise button: a dialog, not a window of its own.
        EXPECT_FALSE(box->GetWindowStyleFlag() & (wxMINIMIZE_BOX | wxMAXIMIZE_BOX));
        wxUIActionSimulator keys;
        answered = keys.Char(WXK_RETURN);
    });
    int answer = 0;
    {
        RealDialogs real;
        shoot.StartOnce(300);
        answer = ShowMessageBox(frame, U("Die signierte Kopie /home/erika/Vertrag_signed.pdf ist nicht mehr vorhanden."),
                                "Warnung", wxOK | wxICON_WARNING);
    }
    EXPECT_TRUE(saved);
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, wxOK);
}

} // namespace
