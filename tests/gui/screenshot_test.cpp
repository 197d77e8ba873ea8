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
    frame->Raise();
    wxTheApp->Yield(true);
    frame->Update();
    const wxRect r = frame->GetScreenRect();
    wxBitmap shot(r.width, r.height);
    {
        wxScreenDC screen;
        wxMemoryDC mem(shot);
        mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    const std::string out = std::string(QUILL_BINARY_DIR) + "/gui-main-window.png";
    ASSERT_TRUE(shot.ConvertToImage().SaveFile(wxString::FromUTF8(out), wxBITMAP_TYPE_PNG));
    wxImage back(wxString::FromUTF8(out), wxBITMAP_TYPE_PNG);
    EXPECT_EQ(back.GetSize(), r.GetSize());
}

} // namespace
