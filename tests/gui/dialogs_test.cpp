// The options dialog's number checks and the about dialog.
#include "GuiFixture.h"

#include "ui/AboutDialog.h"
#include "ui/OptionsDialog.h"

#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

// Opened from the menu: the fields as given, then OK; a refusal's message answered.
class ExpectOptions : public wxExpectModalBase<COptionsDialog, ExpectOptions> {
public:
    ExpectOptions(const wxString& dpi, const wxString& logs, int end) : m_dpi(dpi), m_logs(logs), m_end(end) {}

protected:
    int OnInvoked(COptionsDialog* dlg) const override {
        EXPECT_EQ(dlg->GetTitle(), "Optionen");
        dlg->GetDpiField()->SetValue(m_dpi);
        dlg->GetLogsField()->SetValue(m_logs);
        return m_end;
    }

private:
    wxString m_dpi, m_logs;
    int m_end;
};

class ExpectAbout : public wxExpectModalBase<CAboutDialog, ExpectAbout> {
protected:
    int OnInvoked(CAboutDialog* dlg) const override {
        EXPECT_EQ(dlg->GetTitle(), wxString::FromUTF8("\xC3\x9C" "ber q.seal Quillmark"));
        EXPECT_EQ(dlg->GetTitleText()->GetLabel(), "q.seal Quillmark");
        EXPECT_EQ(dlg->GetTitleText()->GetFont().GetPointSize(), 12);
        std::vector<wxString> texts;
        wxSize picture;
        for (wxWindow* w : dlg->GetChildren()) {
            if (auto* t = dynamic_cast<wxStaticText*>(w)) texts.push_back(t->GetLabel());
            if (auto* b = dynamic_cast<wxStaticBitmap*>(w)) picture = b->GetBitmap().GetSize();
        }
        EXPECT_EQ(picture, wxSize(215, 150));
        EXPECT_NE(std::find(texts.begin(), texts.end(), kOpenSslAcknowledgement[0]), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "(http://www.openssl.org/)"), texts.end());
        return wxID_OK;
    }
};

void menu(CMainFrame* frame, int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(e);
}

} // namespace

TEST(OptionNumbers, SignDigitsAndRange) {
    struct Case { const char* text; bool ok; long value; } cases[] = {
        {"+300", true, 300}, {"-1", true, -1}, {"0", true, 0}, {"180", true, 180},
        {"300 dpi", false, 0}, {"", false, 0}, {"+", false, 0}, {" 300", false, 0}, {"3e2", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        long v = 0;
        EXPECT_EQ(ParseOptionNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The defaults are shown (and recorded); +300 and -1 are stored as 300 and -1.
TEST_F(GuiTest, OptionsStoreValidNumbers) {
    makeFrame();
    wxTEST_DIALOG(menu(frame, CMainFrame::ID_OPTIONS), ExpectOptions("180", "10", wxID_CANCEL));
    wxConfigBase* config = wxConfigBase::Get();
    EXPECT_EQ(config->ReadLong("/Options/DPI", 0), 180);
    EXPECT_EQ(config->ReadLong("/Options/Logs", 0), 10);

    COptionsDialog dlg(frame, wxID_ANY, wxEmptyString);
    EXPECT_EQ(dlg.GetDpiField()->GetValue(), "180");
    EXPECT_EQ(dlg.GetLogsField()->GetValue(), "10");
    dlg.GetDpiField()->SetValue("+300");
    dlg.GetLogsField()->SetValue("-1");
    wxCommandEvent ok(wxEVT_BUTTON, COptionsDialog::ID_OK);
    dlg.OnOk(ok);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    EXPECT_EQ(config->ReadLong("/Options/DPI", 0), 300);
    EXPECT_EQ(config->ReadLong("/Options/Logs", 0), -1);

    COptionsDialog again(frame, wxID_ANY, wxEmptyString);
    EXPECT_EQ(again.GetDpiField()->GetValue(), "300");
    EXPECT_EQ(again.GetLogsField()->GetValue(), "-1");
}

// The timestamp service: empty means none; an address is stored as typed (trimmed); what
// is no web address is refused with the field's text in the message.
TEST_F(GuiTest, OptionsTimestampService) {
    makeFrame();
    wxConfigBase* config = wxConfigBase::Get();
    struct Case { const char* text; bool ok; const char* stored; } cases[] = {
        {"", true, ""},
        {" http://127.0.0.1:8080/tsa ", true, "http://127.0.0.1:8080/tsa"},
        {"https://tsa.example/", true, "https://tsa.example/"},
        {"ftp://tsa.example/", false, nullptr},
        {"tsa.example", false, nullptr},
        {"http://", false, nullptr},
        {"http://a b", false, nullptr},
    };
    config->Write("/Options/TSA", wxString("http://before/"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        COptionsDialog dlg(frame, wxID_ANY, wxEmptyString);
        dlg.GetTsaField()->SetValue(wxString::FromUTF8(c.text));
        dlg.SetReturnCode(0);
        wxCommandEvent ok(wxEVT_BUTTON, COptionsDialog::ID_OK);
        if (c.ok) {
            dlg.OnOk(ok);
            EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
            EXPECT_EQ(config->Read("/Options/TSA", "?"), wxString::FromUTF8(c.stored));
            config->Write("/Options/TSA", wxString("http://before/"));
        } else {
            const wxString message = wxString::Format(
                wxString::FromUTF8("%s ist keine g\xC3\xBCltige Adresse, bitte http://... oder https://... angeben "
                                   "(leer: ohne Zeitstempel)"),
                wxString::FromUTF8(c.text).Strip(wxString::both));
            wxTEST_DIALOG(dlg.OnOk(ok), ExpectMessage(message, "Fehler"));
            EXPECT_EQ(dlg.GetReturnCode(), 0);
            EXPECT_EQ(config->Read("/Options/TSA", "?"), "http://before/");
        }
    }
}

// Refused entries: the message names the field's text, the log-files field is checked
// first, and the store keeps its values.
TEST_F(GuiTest, OptionsRefuseWhatIsNoNumber) {
    makeFrame();
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/Options/DPI", 200L);
    config->Write("/Options/Logs", 5L);
    const wxString logsMsg = "%s ist keine Zahl, bitte nur Zahlen als Anzahl der LogFiles angeben";
    const wxString dpiMsg = wxString::FromUTF8("%s ist keine Zahl, bitte nur Zahlen f\xC3\xBCr die Aufl\xC3\xB6sung angeben");
    struct Case { const char* dpi; const char* logs; wxString message; } cases[] = {
        {"300 dpi", "10", wxString::Format(dpiMsg, "300 dpi")},
        {"180", "", wxString::Format(logsMsg, "")},
        {"300 dpi", "", wxString::Format(logsMsg, "")},
        {"", "7", wxString::Format(dpiMsg, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi + std::string("|") + c.logs);
        COptionsDialog dlg(frame, wxID_ANY, wxEmptyString);
        dlg.GetDpiField()->SetValue(c.dpi);
        dlg.GetLogsField()->SetValue(c.logs);
        dlg.SetReturnCode(0);
        wxCommandEvent ok(wxEVT_BUTTON, COptionsDialog::ID_OK);
        wxTEST_DIALOG(dlg.OnOk(ok), ExpectMessage(c.message, "Fehler"));
        EXPECT_EQ(dlg.GetReturnCode(), 0) << "the dialog stays open";
        EXPECT_EQ(config->ReadLong("/Options/DPI", 0), 200);
        EXPECT_EQ(config->ReadLong("/Options/Logs", 0), 5);
    }
    // Edited, then cancelled from the menu: nothing stored.
    wxTEST_DIALOG(menu(frame, CMainFrame::ID_OPTIONS), ExpectOptions("400", "3", wxID_CANCEL));
    EXPECT_EQ(config->ReadLong("/Options/DPI", 0), 200);
    EXPECT_EQ(config->ReadLong("/Options/Logs", 0), 5);
}

TEST_F(GuiTest, AboutShowsPictureTitleAndAcknowledgement) {
    makeFrame();
    wxTEST_DIALOG(menu(frame, CMainFrame::ID_ABOUT), ExpectAbout());
}
