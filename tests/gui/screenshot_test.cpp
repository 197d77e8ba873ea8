// A picture of the main window with three documents, for a person to look at.
#include "GuiFixture.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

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

} // namespace
