// The options dialog's number checks and the about dialog.
#include "GuiFixture.h"

#include "ui/run/WindowRun.h"
#include "ui/AboutDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/run/SignDialog.h"
#include "ui/run/SummaryDialog.h"
#include "ui/run/VerifyDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>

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

// The overwrite question with its list of files: it fits the screen, its question and
// buttons lie inside it, the names stand whole; answered with end.
class ExpectOverwriteList : public wxExpectModalBase<CDontShowDialog, ExpectOverwriteList> {
public:
    ExpectOverwriteList(const std::vector<wxString>& files, int end) : m_files(files), m_end(end) {}

protected:
    int OnInvoked(CDontShowDialog* dlg) const override {
        const wxRect screen = wxDisplay(dlg).GetClientArea();
        EXPECT_LE(dlg->GetSize().y, screen.height);
        EXPECT_LE(dlg->GetSize().x, screen.width);
        const wxSize client = dlg->GetClientSize();
        for (wxWindow* w : {static_cast<wxWindow*>(dlg->GetYesButton()), static_cast<wxWindow*>(dlg->GetNoButton()),
                            static_cast<wxWindow*>(dlg->GetQuestion())}) {
            EXPECT_TRUE(w->IsShown());
            EXPECT_LE(w->GetRect().GetBottom(), client.y) << w->GetLabel();
            EXPECT_LE(w->GetRect().GetRight(), client.x) << w->GetLabel();
            EXPECT_GE(w->GetRect().GetTop(), 0);
        }
        EXPECT_EQ(dlg->GetText()->GetLabelText(), "Folgende Dateie(n) existieren bereits:");
        EXPECT_EQ(dlg->GetQuestion()->GetLabelText(), U("Sollen alle \xC3\xBC" "berschrieben werden ?"));
        EXPECT_EQ(dlg->GetList()->GetCount(), m_files.size());
        for (size_t i = 0; i < m_files.size() && i < dlg->GetList()->GetCount(); ++i)
            EXPECT_EQ(dlg->GetList()->GetString(static_cast<unsigned>(i)), m_files[i]);
        return m_end;
    }

private:
    std::vector<wxString> m_files;
    int m_end;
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
    EXPECT_EQ(dlg.GetDeadlineField()->GetValue(), "120");
    EXPECT_EQ(dlg.GetSessionsField()->GetValue(), "1");
    dlg.GetDpiField()->SetValue("+300");
    dlg.GetLogsField()->SetValue("-1");
    dlg.GetDeadlineField()->SetValue("30");
    dlg.GetSessionsField()->SetValue("4");
    wxCommandEvent ok(wxEVT_BUTTON, COptionsDialog::ID_OK);
    dlg.OnOk(ok);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    EXPECT_EQ(config->ReadLong("/Options/DPI", 0), 300);
    EXPECT_EQ(config->ReadLong("/Options/Logs", 0), -1);
    EXPECT_EQ(config->ReadLong("/Options/Deadline", 0), 30);
    EXPECT_EQ(config->ReadLong("/Options/Sessions", 0), 4);

    COptionsDialog again(frame, wxID_ANY, wxEmptyString);
    EXPECT_EQ(again.GetDpiField()->GetValue(), "300");
    EXPECT_EQ(again.GetLogsField()->GetValue(), "-1");
    EXPECT_EQ(again.GetSessionsField()->GetValue(), "4");

    // The conversion's whole range, both ends included.
    for (long dpi : {36L, 1200L}) {
        COptionsDialog edge(frame, wxID_ANY, wxEmptyString);
        edge.GetDpiField()->SetValue(wxString::Format("%ld", dpi));
        edge.OnOk(ok);
        EXPECT_EQ(edge.GetReturnCode(), wxID_OK);
        EXPECT_EQ(config->ReadLong("/Options/DPI", 0), dpi);
    }
    // Card sessions: both ends of 1 to 16.
    for (long sessions : {16L, 1L}) {
        COptionsDialog edge(frame, wxID_ANY, wxEmptyString);
        edge.GetSessionsField()->SetValue(wxString::Format("%ld", sessions));
        edge.OnOk(ok);
        EXPECT_EQ(edge.GetReturnCode(), wxID_OK);
        EXPECT_EQ(config->ReadLong("/Options/Sessions", 0), sessions);
    }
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
        // Without a service the level is B-B, with one B-T.
        dlg.GetLevelChoice()->SetSelection(c.stored && !*c.stored ? 0 : 1);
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

// The signature level: stored by name; B-T and above need a service, B-B takes none.
TEST_F(GuiTest, OptionsSignatureLevel) {
    makeFrame();
    wxConfigBase* config = wxConfigBase::Get();
    const wxString needs = wxString::FromUTF8("F\xC3\xBCr die Signaturstufe %s ist ein Zeitstempeldienst n\xC3\xB6tig, "
                                              "bitte seine Adresse angeben (oder B-B w\xC3\xA4hlen)");
    struct Case { int level; const char* tsa; const char* stored; wxString message; } cases[] = {
        {3, "http://127.0.0.1:1/tsa", "B-LTA", wxString()},
        {2, "http://127.0.0.1:1/tsa", "B-LT", wxString()},
        {0, "", "B-B", wxString()},
        {2, "", nullptr, wxString::Format(needs, "B-LT")},
        {1, "", nullptr, wxString::Format(needs, "B-T")},
        {0, "http://127.0.0.1:1/tsa", nullptr,
         wxString::FromUTF8("Die Signaturstufe B-B hat keinen Zeitstempel, bitte die Adresse des Zeitstempeldienstes "
                            "leeren (oder B-T oder h\xC3\xB6her w\xC3\xA4hlen)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        config->Write("/Options/Level", wxString("B-T"));
        COptionsDialog dlg(frame, wxID_ANY, wxEmptyString);
        dlg.GetTsaField()->SetValue(c.tsa);
        dlg.GetLevelChoice()->SetSelection(c.level);
        dlg.SetReturnCode(0);
        wxCommandEvent ok(wxEVT_BUTTON, COptionsDialog::ID_OK);
        if (c.stored) {
            dlg.OnOk(ok);
            EXPECT_EQ(config->Read("/Options/Level", "?"), c.stored);
            // The dialog shows the stored level when it opens again.
            COptionsDialog again(frame, wxID_ANY, wxEmptyString);
            EXPECT_EQ(again.GetLevelChoice()->GetSelection(), c.level);
        } else {
            wxTEST_DIALOG(dlg.OnOk(ok), ExpectMessage(c.message, "Fehler"));
            EXPECT_EQ(dlg.GetReturnCode(), 0);
            EXPECT_EQ(config->Read("/Options/Level", "?"), "B-T");
        }
    }
    config->DeleteEntry("/Options/Level");
    config->Write("/Options/TSA", wxString());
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
    const wxString rangeMsg =
        wxString::FromUTF8("%s dpi ist keine m\xC3\xB6gliche Aufl\xC3\xB6sung, bitte einen Wert von 36 bis 1200 dpi angeben");
    const wxString deadlineMsg =
        wxString::FromUTF8("%s ist keine m\xC3\xB6gliche H\xC3\xB6" "chstdauer, bitte 1 bis 86400 Sekunden angeben");
    const wxString sessionsMsg = wxString::FromUTF8(
        "%s ist keine m\xC3\xB6gliche Zahl von Kartensitzungen, bitte 1 bis 16 angeben (eine Chipkarte: 1)");
    struct Case {
        const char* dpi;
        const char* logs;
        wxString message;
        const char* deadline = "120";
        const char* sessions = "1";
    } cases[] = {
        {"300 dpi", "10", wxString::Format(dpiMsg, "300 dpi")},
        {"180", "", wxString::Format(logsMsg, "")},
        {"300 dpi", "", wxString::Format(logsMsg, "")},
        {"", "7", wxString::Format(dpiMsg, "")},
        {"-1", "10", wxString::Format(rangeMsg, "-1")},
        {"0", "10", wxString::Format(rangeMsg, "0")},
        {"35", "10", wxString::Format(rangeMsg, "35")},
        {"1201", "10", wxString::Format(rangeMsg, "1201")},
        {"5000", "10", wxString::Format(rangeMsg, "5000")},
        {"180", "10", wxString::Format(deadlineMsg, "0"), "0"},
        {"180", "10", wxString::Format(deadlineMsg, "2 min"), "2 min"},
        {"180", "10", wxString::Format(deadlineMsg, "86401"), "86401"},
        {"180", "10", wxString::Format(sessionsMsg, "0"), "120", "0"},
        {"180", "10", wxString::Format(sessionsMsg, "17"), "120", "17"},
        {"180", "10", wxString::Format(sessionsMsg, "zwei"), "120", "zwei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi + std::string("|") + c.logs);
        COptionsDialog dlg(frame, wxID_ANY, wxEmptyString);
        dlg.GetDpiField()->SetValue(c.dpi);
        dlg.GetLogsField()->SetValue(c.logs);
        dlg.GetDeadlineField()->SetValue(c.deadline);
        dlg.GetSessionsField()->SetValue(c.sessions);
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

// Many existing copies, or a few: the question fits the screen with its buttons, the
// files scroll in a list, "&" in a name stays; yes and no are both heard.
TEST_F(GuiTest, OverwriteQuestionFitsTheScreen) {
    makeFrame();
    for (size_t n : {1u, 4u, 300u}) {
        SCOPED_TRACE(n);
        std::vector<wxString> files;
        std::string question = "Folgende Dateie(n) existieren bereits:\n";
        for (size_t i = 0; i < n; ++i) {
            const std::string f = docs + "/M\xC3\xBCller & S\xC3\xB6hne " + std::to_string(i) + "_signed.pdf";
            files.push_back(U(f.c_str()));
            question += f + "\n";
        }
        question += "\nSollen alle \xC3\xBC" "berschrieben werden ?";
        for (int end : {int(CDontShowDialog::ID_YES), int(CDontShowDialog::ID_NO)}) {
            CWindowRun run(*frame);
            bool yes = end != CDontShowDialog::ID_YES;
            wxTEST_DIALOG(yes = run.askOverwrite(question), ExpectOverwriteList(files, end));
            EXPECT_EQ(yes, end == CDontShowDialog::ID_YES);
        }
    }
}

// A document named with "&": the removal question shows the name whole, centred over the window.
TEST_F(GuiTest, AmpersandInANameIsNoMnemonic) {
    makeFrame();
    frame->Drop(pdfs({"M\xC3\xBCller & S\xC3\xB6hne.pdf"}));
    const wxString path = U((docs + "/M\xC3\xBCller & S\xC3\xB6hne.pdf").c_str());
    class ExpectWhole : public wxExpectModalBase<CDontShowDialog, ExpectWhole> {
    public:
        explicit ExpectWhole(const wxString& text) : m_text(text) {}

    protected:
        int OnInvoked(CDontShowDialog* dlg) const override {
            EXPECT_EQ(dlg->GetText()->GetLabelText(), m_text);
            // Centred over the window it asks about.
            const wxRect own = dlg->GetRect(), parent = dlg->GetParent()->GetRect();
            const wxPoint a(own.x + own.width / 2, own.y + own.height / 2),
                b(parent.x + parent.width / 2, parent.y + parent.height / 2);
            EXPECT_LE(std::abs(a.x - b.x), 2);
            EXPECT_LE(std::abs(a.y - b.y), 2);
            return CDontShowDialog::ID_NO;
        }

    private:
        wxString m_text;
    };
    wxTEST_DIALOG(frame->RemoveRow(0), ExpectWhole("Wirklich " + path + " aus Liste entfernen ?"));
    EXPECT_EQ(frame->GetDocumentCount(), 1);
}

namespace {

// Presses keys in a real dialog once it is shown (a timer inside its modal loop), after
// look() has seen it.
struct RealKeys {
    wxTimer timer;
    bool pressed = false;
    RealKeys(std::function<void()> look, std::vector<int> keys) {
        timer.Bind(wxEVT_TIMER, [this, look, keys](wxTimerEvent&) {
            for (int i = 0; i < 20; ++i) {
                wxTheApp->Yield(true);
                wxMilliSleep(5);
            }
            look();
            wxUIActionSimulator sim;
            pressed = true;
            for (int k : keys) pressed = sim.Char(k) && pressed;
        });
        timer.StartOnce(200);
    }
};

} // namespace

// "Wirklich Beenden ?" as GTK asks: the focus on "Ja", so Enter answers it and never
// ticks "Diese Frage nicht mehr stellen"; Escape says no.
TEST_F(GuiTest, QuitQuestionTakesEnterForJaAndEscapeForNein) {
    makeFrame();
    RealDialogs real;
    wxWindow* focused = nullptr;
    CDontShowDialog* asked = nullptr;
    {
        RealKeys keys([&] {
            asked = shownDialog<CDontShowDialog>();
            focused = wxWindow::FindFocus();
            if (asked) saveScreenshotOf({frame, asked}, "gui-quit-question.png");
        }, {WXK_ESCAPE});
        frame->Close(false);
        ASSERT_TRUE(keys.pressed);
    }
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(focused, asked->GetYesButton()) << "the focus starts elsewhere";
    EXPECT_FALSE(wxPendingDelete.Member(frame)) << "Escape closed the window";
    {
        RealKeys keys([] {}, {WXK_RETURN});
        frame->Close(false);
        ASSERT_TRUE(keys.pressed);
    }
    EXPECT_TRUE(wxPendingDelete.Member(frame)) << "Enter did not answer Ja";
    frame = nullptr;
    wxTheApp->ProcessIdle();
    EXPECT_EQ(testutil::slurp(settingsFile()).find("OnExit=5103"), std::string::npos) << "Enter ticked the box";
}

// The overwrite question takes Enter for "Ja" too.
TEST_F(GuiTest, OverwriteQuestionTakesEnter) {
    makeFrame();
    RealDialogs real;
    RealKeys keys([] {}, {WXK_RETURN});
    CDontShowDialog ask(frame, wxID_ANY, "Sicherheitshinweis");
    EXPECT_EQ(ask.AskAboutList("/Confirmations/Overwrite", "Folgende Dateie(n) existieren bereits:",
                               wxSplit("/srv/a_signed.pdf", '\n'), U("Sollen alle \xC3\xBC" "berschrieben werden ?"),
                               false),
              wxID_YES);
    EXPECT_TRUE(keys.pressed);
}

// Tab passes over what only shows something (the count, the tips) and reaches the fields.
TEST_F(GuiTest, ReadOnlyFieldsAreNotInTheTabOrder) {
    makeFrame();
    EXPECT_FALSE(ReachedByTab(frame->GetTipsText()));
    EXPECT_FALSE(ReachedByTab(frame->GetCountField()));
    EXPECT_TRUE(ReachedByTab(frame->GetReasonField()));
    EXPECT_TRUE(frame->GetCountField()->IsEnabled()) << "read-only, not greyed out";
    // A real Tab after the last field of the side box goes on to the card box, not into the tips.
    frame->Raise();
    frame->GetPlaceField()->SetFocus();
    for (int i = 0; i < 10; ++i) wxTheApp->Yield(true);
    ASSERT_EQ(wxWindow::FindFocus(), frame->GetPlaceField());
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.Char(WXK_TAB));
    for (int i = 0; i < 10; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    EXPECT_NE(wxWindow::FindFocus(), frame->GetTipsText());
    EXPECT_NE(wxWindow::FindFocus(), frame->GetPlaceField()) << "Tab went nowhere";
}

namespace {

// Every labelled button and choice below w (bitmap buttons carry a tooltip instead).
void expectMnemonics(wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
        const bool choice = dynamic_cast<wxButton*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                            dynamic_cast<wxRadioButton*>(child);
        if (choice && !child->GetLabel().empty())
            EXPECT_NE(wxControl::FindAccelIndex(child->GetLabel()), -1) << "no mnemonic: " << child->GetLabel();
        expectMnemonics(child);
    }
}

} // namespace

TEST_F(GuiTest, EveryButtonAndChoiceHasAMnemonic) {
    makeFrame();
    expectMnemonics(frame);
    COptionsDialog options(frame, wxID_ANY, wxEmptyString);
    expectMnemonics(&options);
    CDontShowDialog ask(frame, wxID_ANY, "Sicherheitshinweis");
    expectMnemonics(&ask);
    CSummaryDialog summary(frame, "Alle 2 Dokumente wurden signiert.", false, {{"/a.pdf", "kaputt"}});
    expectMnemonics(&summary);
    CSignDialog wait(frame);
    expectMnemonics(&wait);
    CVerifyDialog check(frame, {});
    expectMnemonics(&check);
    CAboutDialog about(frame, wxID_ANY, "q.seal Quillmark");
    expectMnemonics(&about);
}
