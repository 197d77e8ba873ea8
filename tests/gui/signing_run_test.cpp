// Signing from the window: the demo card behind the token list, the run with its wait
// window, progress and stop button, the marked rows, the summary, and the signed copies
// checked by pdfsig. Dialogs are answered through wxWidgets' testing hook.
#include "GuiFixture.h"

#include "run/Folders.h"
#include "common/DemoToken.h"
#include "common/SecureCopy.h"
#include "common/SignedPdf.h"
#include "common/TsaServer.h"
#include "run/SigningRun.h"
#include "ui/run/SignDialog.h"
#include "ui/run/SummaryDialog.h"
#include "ui/run/VerifyDialog.h"
#include "pdf/PdfBuilder.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/regex.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <functional>

using namespace testutil;
namespace run = Tarvik::run;
namespace fs = std::filesystem;

namespace {

const char* const kCardError = "Die Signatur war nicht erfolgreich!\nFehler im Kartenzugriff.";

// The summary after a run: its text, and the listed documents ("name: reason") kept for the test.
class ExpectSummary : public wxExpectModalBase<CSummaryDialog, ExpectSummary> {
public:
    explicit ExpectSummary(const wxString& text, std::vector<wxString>* listed = nullptr)
        : m_text(text), m_listed(listed) {}

protected:
    int OnInvoked(CSummaryDialog* dlg) const override {
        EXPECT_EQ(dlg->GetText(), m_text);
        if (m_listed) *m_listed = dlg->GetListed();
        // However many failed, the dialog fits the screen and its button is on it.
        const wxRect screen = wxDisplay(dlg).GetClientArea();
        EXPECT_LE(dlg->GetSize().y, screen.height);
        return wxID_OK;
    }

private:
    wxString m_text;
    std::vector<wxString>* m_listed;
};

// Any summary: its text kept for the test.
class CaptureSummary : public wxExpectModalBase<CSummaryDialog, CaptureSummary> {
public:
    explicit CaptureSummary(wxString* text, bool* warned = nullptr) : m_text(text), m_warned(warned) {}

protected:
    int OnInvoked(CSummaryDialog* dlg) const override {
        *m_text = dlg->GetText();
        if (m_warned) *m_warned = dlg->GetTitle() == "Warnung";
        return wxID_OK;
    }

private:
    wxString* m_text;
    bool* m_warned;
};

// A message box raised during the run: it must sit above the wait window (its parent,
// which does not stay on top of everything) so that it can be answered.
class ExpectAboveWaitWindow : public wxExpectModalBase<wxGenericMessageDialog, ExpectAboveWaitWindow> {
public:
    explicit ExpectAboveWaitWindow(const wxString& text) : m_text(text) {}

protected:
    int OnInvoked(wxGenericMessageDialog* dlg) const override {
        EXPECT_EQ(dlg->GetMessage(), m_text);
        EXPECT_EQ(dlg->GetCaption(), "Fehler");
        auto* wait = dynamic_cast<CSignDialog*>(dlg->GetParent());
        EXPECT_NE(wait, nullptr) << "the message is not the wait window's";
        if (wait) {
            EXPECT_TRUE(wait->IsShown());
            EXPECT_FALSE(wait->GetWindowStyleFlag() & wxSTAY_ON_TOP) << "the wait window would cover the message";
        }
        return wxID_OK;
    }

private:
    wxString m_text;
};

// Sets environment variables for the life of the object.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved.push_back({name, old ? old : "", old != nullptr});
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved;
};

std::string softhsmModule(const DemoToken& card) {
    std::istringstream conf(slurp(card.configPath()));
    std::string line;
    while (std::getline(conf, line))
        if (line.rfind("module = ", 0) == 0) return line.substr(9);
    return "";
}

class SigningGuiTest : public WithDemoCard<GuiTest> {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        expectReady();
        if (HasFatalFailure()) return;
        out = tmp / "signed";
        // The trusted chain where the workbench looks for it (the maker's shared folder).
        fs::create_directories(home + "/.local/share/Tarvik GmbH");
        fs::copy_file(card->casPath(), home + "/.local/share/Tarvik GmbH/CAs.pem");
        env.set("TMPDIR", tmp / "temp");
        fs::create_directories(tmp / "temp");
        Tarvik::run::ConfigureLibraryLog();  // into this test's profile
    }

    static bool waitWindowExists() {
        wxTheApp->ProcessIdle();  // windows are destroyed when idle
        for (wxWindow* w : wxTopLevelWindows)
            if (dynamic_cast<CSignDialog*>(w)) return true;
        return false;
    }

    bool haveCorpus() const { return fs::exists(corpusDir() + "/gs_invoice.pdf"); }
    std::string corpus(const std::string& name) const { return corpusDir() + "/" + name; }

    // A small valid PDF of our own in the documents folder: one page with a blue box.
    std::string ownPdf(const std::string& name) {
        const std::string p = docs + "/" + name;
        const std::string box = "0 0 1 rg 20 20 100 60 re f";
        spit(p, pdftest::build({{1, "<</Type/Catalog/Pages 2 0 R>>"},
                                {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
                                {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>"},
                                {4, "<</Length " + std::to_string(box.size()) + ">>stream\n" + box + "\nendstream"}},
                               pdftest::Layout{}));
        return p;
    }

    // 0.pdf to (n-1).pdf, one small document copied.
    std::vector<std::string> numberedCopies(size_t n) {
        std::vector<std::string> paths{ownPdf("0.pdf")};
        for (size_t i = 1; i < n; ++i) {
            paths.push_back(docs + "/" + std::to_string(i) + ".pdf");
            fs::copy_file(paths[0], paths.back());
        }
        return paths;
    }

    CMainFrame* frameWithDocuments(const std::vector<std::string>& paths) {
        makeFrame();
        frame->GetTargetField()->SetValue(wxString::FromUTF8(out));
        wxArrayString a;
        for (const auto& p : paths) a.Add(wxString::FromUTF8(p));
        EXPECT_EQ(frame->Drop(a), static_cast<int>(paths.size()));
        return frame;
    }

    // "Alle &Signieren" pressed as by the user.
    void pressSign() {
        ASSERT_TRUE(frame->GetSignButton()->IsEnabled());
        wxCommandEvent click(wxEVT_BUTTON, CMainFrame::ID_SIGN);
        click.SetEventObject(frame->GetSignButton());
        frame->GetSignButton()->GetEventHandler()->ProcessEvent(click);
    }

    // Every progress event of the run; onProgress may act on the wait window.
    struct Progress {
        int done = 0, total = 0;
        wxString name, text;
        int gauge = 0, range = 0;
        wxString count, button;
        int buttonId = 0;
    };
    std::vector<Progress> progress;
    std::function<void(CSignDialog&, const Progress&)> onProgress;

    void watchProgress() {
        frame->Bind(EVT_SIGN_PROGRESS, [this](wxCommandEvent& e) {
            auto* dlg = dynamic_cast<CSignDialog*>(e.GetEventObject());
            ASSERT_NE(dlg, nullptr);
            Progress p;
            p.done = e.GetInt();
            p.total = static_cast<int>(e.GetExtraLong());
            p.name = e.GetString();
            p.text = dlg->GetDocumentText()->GetLabelText();
            p.gauge = dlg->GetDocumentGauge()->GetValue();
            p.range = dlg->GetDocumentGauge()->GetRange();
            p.count = dlg->GetCountText()->GetLabel();
            p.button = dlg->GetButton()->GetLabel();
            p.buttonId = dlg->GetButton()->GetId();
            EXPECT_TRUE(dlg->IsShown());
            EXPECT_FALSE(dlg->GetWindowStyleFlag() & wxSTAY_ON_TOP) << "a PIN prompt would open under the wait window";
            EXPECT_FALSE(frame->IsEnabled()) << "only the wait window takes input during the run";
            progress.push_back(p);
            if (onProgress) onProgress(*dlg, p);
        });
    }

    bool rowMarked(int row) const {
        wxGrid* g = frame->GetGrid();
        const wxFont f = g->GetCellFont(row, CMainFrame::COL_TARGET_NAME);
        bool readOnly = true;
        for (int c = 0; c < g->GetNumberCols(); ++c) readOnly = readOnly && g->IsReadOnly(row, c);
        return f.GetWeight() == wxFONTWEIGHT_BOLD && f.GetUnderlined() &&
               g->GetCellTextColour(row, CMainFrame::COL_TARGET_NAME) ==
                   wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT) &&
               readOnly;
    }

    std::string target(const std::string& sourceName) const { return out + "/" + run::TargetNameFor(sourceName); }

    std::string libraryLog() const { return slurp(home + "/.local/share/Tarvik GmbH/Quillmark/Log/quillmark.log"); }

    ScopedEnv env;
    std::string out;
};

} // namespace

// Documents of other producers, one damaged, one whose target is a folder, one that
// vanished after it was listed: the good ones signed, marked and valid, each bad one
// failing alone, the summary counting them, the gauge reaching the document count.
TEST_F(SigningGuiTest, SignsMarksAndSummarises) {
    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir() << ": window signing not tested";
    const std::string vanished = ownPdf("Vertrag.pdf");
    frameWithDocuments({corpus("gs_invoice.pdf"), corpus("damaged_truncated.pdf"), corpus("qpdf_objstm.pdf"),
                        corpus("signed_once.pdf"), vanished, corpus("form_fields.pdf")});
    EXPECT_EQ(frame->GetTokenChoice()->GetCount(), 1u);
    EXPECT_TRUE(frame->GetTokenChoice()->GetString(0).StartsWith("Erika Mustermann (0x"));
    fs::create_directories(target("qpdf_objstm.pdf") + "/inside");  // the signed copy cannot be written
    spit(target("damaged_truncated.pdf"), "an old copy");
    fs::remove(vanished);
    watchProgress();

    std::vector<wxString> listed;
    const wxString question = wxString::FromUTF8("Folgende Dateie(n) existieren bereits:\n" +
                                                 target("damaged_truncated.pdf") + "\n" + target("qpdf_objstm.pdf") +
                                                 "\n\nSollen alle \xC3\xBC" "berschrieben werden ?");
    wxTEST_DIALOG(pressSign(), wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_YES, false, question),
                  ExpectSummary("Es konnten leider 3 von 6 Dokumenten nicht signiert werden.", &listed));

    const std::vector<int32_t>& rets = frame->LastRets();
    ASSERT_EQ(rets.size(), 6u);
    EXPECT_EQ(rets[0], 0);
    EXPECT_LT(rets[1], 0);
    EXPECT_NE(rets[1], run::kSourceUnreadable);
    EXPECT_EQ(rets[2], run::kWriteFailed);
    EXPECT_EQ(rets[3], 0);
    EXPECT_EQ(rets[4], run::kSourceUnreadable);
    EXPECT_EQ(rets[5], 0);
    for (int row : {0, 3, 5}) EXPECT_TRUE(rowMarked(row)) << row;
    for (int row : {1, 2, 4}) EXPECT_FALSE(rowMarked(row)) << row;
    EXPECT_EQ(slurp(target("damaged_truncated.pdf")), "an old copy") << "the older copy stays where signing failed";
    EXPECT_TRUE(fs::is_directory(target("qpdf_objstm.pdf") + "/inside"));
    EXPECT_FALSE(fs::exists(target("Vertrag.pdf")));
    EXPECT_EQ(validators->all(target("gs_invoice.pdf"), 1, card->casPath()), "");
    EXPECT_EQ(validators->all(target("signed_once.pdf"), 2, card->casPath()), "");
    EXPECT_EQ(validators->all(target("form_fields.pdf"), 1, card->casPath()), "");
    EXPECT_NE(libraryLog().find("qsealPdf: Cannot read document " + vanished), std::string::npos);
    // Each failed document named in the summary with its reason, and in its row.
    const auto reason = [&](int row) { return wxString::FromUTF8(run::ResultText(rets[row])); };
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed[0].StartsWith("damaged_truncated.pdf: " + reason(1))) << listed[0];
    EXPECT_TRUE(listed[1].StartsWith("qpdf_objstm.pdf: " + reason(2))) << listed[1];
    EXPECT_TRUE(listed[2].StartsWith("Vertrag.pdf: " + reason(4))) << listed[2];
    // A signed row says "signiert"; the check of its copy is told apart: the new signature
    // valid, the earlier signer's (not trusted here) not.
    for (int row : {0, 5}) EXPECT_EQ(cell(row, CMainFrame::COL_STATUS), "signiert") << row;
    for (int row : {1, 2, 4}) EXPECT_EQ(cell(row, CMainFrame::COL_STATUS), reason(row)) << row;
    EXPECT_EQ(cell(3, CMainFrame::COL_STATUS), U("signiert (fr\xC3\xBChere Signatur ung\xC3\xBCltig)"));
    const wxString twice = frame->CellToolTip(3, CMainFrame::COL_STATUS);
    EXPECT_NE(twice.Find(U("\nneue Signatur g\xC3\xBCltig\nfr\xC3\xBChere Signatur \xE2\x80\x9E")), wxNOT_FOUND) << twice;
    EXPECT_NE(twice.Find(U("\xE2\x80\x9C ung\xC3\xBCltig: ")), wxNOT_FOUND) << twice;
    EXPECT_NE(frame->CellToolTip(0, CMainFrame::COL_STATUS).Find(U("neue Signatur g\xC3\xBCltig")), wxNOT_FOUND);

    ASSERT_EQ(progress.size(), 6u);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].done, static_cast<int>(i + 1));
        EXPECT_EQ(progress[i].gauge, static_cast<int>(i + 1));
        EXPECT_EQ(progress[i].range, 6);
        EXPECT_EQ(progress[i].total, 6);
        EXPECT_EQ(progress[i].count, "Anzahl der Signaturen: 6");
        EXPECT_EQ(progress[i].button, "&Abbrechen");
        EXPECT_EQ(progress[i].buttonId, 5101);
    }
    EXPECT_EQ(progress[2].text, "3 / 6: qpdf_objstm.pdf");
    EXPECT_EQ(progress[5].text, "6 / 6: form_fields.pdf");
    EXPECT_FALSE(waitWindowExists());
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_TRUE(frame->GetSignButton()->IsEnabled());
    EXPECT_TRUE(frame->GetGrid()->IsEnabled());
}

// All signed: the summary says so; one document that fails: the one-document text.
TEST_F(SigningGuiTest, SummarySaysWhatCameOfTheRun) {
    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    frameWithDocuments({corpus("cairo_invoice.pdf"), corpus("deep_pagetree.pdf")});
    std::vector<wxString> listed{"x"};
    wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 2 Dokumente wurden signiert.", &listed));
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, 0}));
    closeForced();

    frameWithDocuments({corpus("enc_aes256.pdf")});
    wxTEST_DIALOG(pressSign(), ExpectSummary("Das Dokument konnte leider nicht signiert werden.", &listed));
    EXPECT_EQ(listed, (std::vector<wxString>{U("enc_aes256.pdf: PDF ist verschl\xC3\xBCsselt (Code -10)")}));
    ASSERT_EQ(frame->LastRets().size(), 1u);
    EXPECT_EQ(frame->LastRets()[0], -10);
    EXPECT_FALSE(rowMarked(0));
}

// "Abbrechen" once two documents are done: what the card had already taken up is
// finished, nothing is written for the rest, and the summary says the run was stopped.
TEST_F(SigningGuiTest, AbbrechenStopsAfterTheCurrentDocument) {
    const size_t n = 20;
    const std::vector<std::string> paths = numberedCopies(n);
    frameWithDocuments(paths);
    watchProgress();
    onProgress = [](CSignDialog& dlg, const Progress& p) {
        if (p.done != 2) return;
        wxCommandEvent click(wxEVT_BUTTON, CSignDialog::ID_BUTTON);
        click.SetEventObject(dlg.GetButton());
        dlg.GetButton()->GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(dlg.CancelRequested());
        EXPECT_FALSE(dlg.GetButton()->IsEnabled());
    };
    wxString summary;
    bool summaryWarned = true;
    wxTEST_DIALOG(pressSign(), CaptureSummary(&summary, &summaryWarned));
    const std::vector<int32_t> rets = frame->LastRets();
    ASSERT_EQ(rets.size(), n);
    size_t signedCount = 0;
    while (signedCount < n && rets[signedCount] == 0) ++signedCount;
    ASSERT_GE(signedCount, 2u);
    ASSERT_LT(signedCount, n) << "Abbrechen was not heeded";
    EXPECT_EQ(progress.size(), signedCount);
    // The user's own stop is no failure.
    EXPECT_EQ(summary, wxString::Format("%zu von %zu Dokumenten wurde%s signiert.\n"
                                        "Abgebrochen: %zu Dokumente wurden nicht bearbeitet.",
                                        signedCount, n, signedCount == 1 ? "" : "n", n - signedCount));
    EXPECT_FALSE(summaryWarned) << "a stop by the user is no warning";
    std::vector<std::string> expected, left;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rowMarked(static_cast<int>(i)), i < signedCount);
        if (i < signedCount) {
            expected.push_back(run::TargetNameFor(std::to_string(i) + ".pdf"));
        } else {
            EXPECT_EQ(rets[i], run::kNotReached);
            EXPECT_EQ(cell(static_cast<int>(i), CMainFrame::COL_STATUS), "abgebrochen");
        }
    }
    EXPECT_EQ(validators->pdfsig(target(std::to_string(signedCount - 1) + ".pdf"), 1), "");
    for (auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// While the run goes on each row shows its outcome as it is reported, and the wait window
// shows a short name whole; it goes with the last document, before the copies are checked.
TEST_F(SigningGuiTest, StatusCellsFillDuringTheRunAndTheWaitWindowEndsWithTheLast) {
    const std::vector<std::string> paths = numberedCopies(6);
    frameWithDocuments(paths);
    watchProgress();
    int hiddenAfter = -1;
    bool checkedBeforeHide = true;
    onProgress = [&](CSignDialog& dlg, const Progress& p) {
        for (int row = 0; row < 6; ++row)
            EXPECT_EQ(cell(row, CMainFrame::COL_STATUS), row < p.done ? "signiert" : "") << p.done << " row " << row;
        wxStaticText* text = dlg.GetDocumentText();
        EXPECT_GE(text->GetSize().x, text->GetTextExtent(text->GetLabelText()).x) << "the name is cut: " << p.text;
        if (p.done != 1) return;
        dlg.Bind(wxEVT_SHOW, [&, total = p.total](wxShowEvent& e) {
            e.Skip();
            if (e.IsShown() || hiddenAfter >= 0) return;
            hiddenAfter = static_cast<int>(progress.size());
            checkedBeforeHide = frame->GetRowStatusDetail(total - 1).Contains("neue Signatur");
        });
    };
    wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 6 Dokumente wurden signiert."));
    EXPECT_EQ(hiddenAfter, 6) << "the wait window stayed after the last document";
    EXPECT_FALSE(checkedBeforeHide) << "the copies were checked while the wait window still showed";
    EXPECT_NE(frame->GetRowStatusDetail(5).Find(U("neue Signatur g\xC3\xBCltig")), wxNOT_FOUND);
}

// A card that refuses to sign: the card-access message for every document.
TEST_F(SigningGuiTest, CardAccessMessagePerFailedDocument) {
    const std::string conf = slurp(card->configPath());
    card->addConfigLine("fault = sign-refused");  // read when the window loads the module
    frameWithDocuments({ownPdf("a.pdf"), ownPdf("b.pdf")});
    spit(card->configPath(), conf);
    wxTEST_DIALOG(pressSign(), ExpectAboveWaitWindow(wxString::FromUTF8(kCardError)),
                  ExpectAboveWaitWindow(wxString::FromUTF8(kCardError)),
                  ExpectSummary("Es konnten leider 2 von 2 Dokumenten nicht signiert werden."));
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{run::kCardFailed, run::kCardFailed}));
    EXPECT_FALSE(fs::exists(target("a.pdf")));
}

// Existing targets and the answer no: nothing signed, nothing deleted, no run.
TEST_F(SigningGuiTest, OverwriteRefusedSignsNothing) {
    frameWithDocuments({ownPdf("a.pdf")});
    fs::create_directories(out);
    spit(target("a.pdf"), "keep me");
    wxTEST_DIALOG(pressSign(), wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_NO, false));
    EXPECT_EQ(slurp(target("a.pdf")), "keep me");
    EXPECT_TRUE(frame->LastRets().empty());
    EXPECT_TRUE(frame->GetSignButton()->IsEnabled());
}

// Two cards are listed by holder name and serial number; with none the sign button
// stays off until a refresh finds one.
TEST_F(SigningGuiTest, TokenListWithTwoCardsAndWithNone) {
    {
        // A card of this test's own, and a second one on the same SoftHSM store with its PIN.
        DemoToken own;
        ASSERT_TRUE(own.ok()) << own.log();
        const std::string w = own.scratch("second"), module = softhsmModule(own);
        fs::create_directories(w);
        const std::string script =
            "set -e\n"
            "pin=$(cat \"$1\")\n"
            "softhsm2-util --init-token --free --label 'Zweite Karte' --pin \"$pin\" --so-pin 87654321 >/dev/null\n"
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$2/k.pem\" 2>/dev/null\n"
            "openssl req -new -x509 -key \"$2/k.pem\" -subj '/CN=Max Mustermann' -days 30 -set_serial 0x1A2B3C "
            "-out \"$2/c.pem\" 2>/dev/null\n"
            "openssl x509 -in \"$2/c.pem\" -outform DER -out \"$2/c.der\"\n"
            "softhsm2-util --import \"$2/k.pem\" --token 'Zweite Karte' --label SK.CH.SIG --id 01 --pin \"$pin\" >/dev/null\n"
            "pkcs11-tool --module \"$3\" --token-label 'Zweite Karte' --login --pin \"$pin\" --write-object \"$2/c.der\" "
            "--type cert --label C.CH.SIG --id 01 >/dev/null 2>&1\n";
        ProcessResult r = runProcess({"bash", "-c", script, "second-card", own.pinFile(), w, module});
        ASSERT_EQ(r.status, 0) << r.output;
        makeFrame();
        wxChoice* tokens = frame->GetTokenChoice();
        ASSERT_EQ(tokens->GetCount(), 2u);
        std::vector<wxString> entries = {tokens->GetString(0), tokens->GetString(1)};
        std::sort(entries.begin(), entries.end());
        EXPECT_TRUE(entries[0].StartsWith("Erika Mustermann (0x")) << entries[0];
        EXPECT_EQ(entries[1], "Max Mustermann (0x1A2B3C)");
        EXPECT_EQ(tokens->GetSelection(), 0);
        EXPECT_TRUE(frame->GetSignButton()->IsEnabled());
        closeForced();
    }

    // No card: a SoftHSM store without a token.
    const std::string empty = tmp / "nocard";
    fs::create_directories(empty + "/tokens");
    spit(empty + "/softhsm2.conf", "directories.tokendir = " + empty + "/tokens\nobjectstore.backend = file\n");
    spit(empty + "/qsealp11.conf", "module = " + softhsmModule(*card) + "\npin-file = " + card->pinFile() + "\n");
    {
        ScopedEnv none;
        none.set("QSEALP11_CONF", empty + "/qsealp11.conf");
        none.set("SOFTHSM2_CONF", empty + "/softhsm2.conf");
        frameWithDocuments({ownPdf("a.pdf")});
    }
    EXPECT_EQ(frame->GetTokenChoice()->GetCount(), 0u);
    EXPECT_FALSE(frame->GetSignButton()->IsEnabled()) << "documents alone do not enable signing";
    // Said in the window, not only on standard error: under the card box and in the Tips.
    EXPECT_EQ(frame->GetCardHint(), U("Keine Karte gefunden \xE2\x80\x93 siehe Tips"));
    EXPECT_TRUE(frame->GetTipsText()->GetValue().StartsWith(U("Es wurde keine Karte gefunden: die Karte in den Leser stecken")))
        << frame->GetTipsText()->GetValue();

    // The refresh button finds the demo card now that the configuration names it.
    wxCommandEvent refresh(wxEVT_BUTTON, CMainFrame::ID_REFRESH_TOKENS);
    frame->GetEventHandler()->ProcessEvent(refresh);
    ASSERT_EQ(frame->GetTokenChoice()->GetCount(), 1u);
    EXPECT_TRUE(frame->GetTokenChoice()->GetString(0).StartsWith("Erika Mustermann (0x"));
    EXPECT_TRUE(frame->GetSignButton()->IsEnabled());
    EXPECT_EQ(frame->GetCardHint(), "");
    EXPECT_FALSE(frame->GetTipsText()->GetValue().StartsWith(U("Es wurde keine Karte gefunden")));
    // A second refresh lists the same card once.
    frame->GetEventHandler()->ProcessEvent(refresh);
    EXPECT_EQ(frame->GetTokenChoice()->GetCount(), 1u);
}

// The conversion ticked: each document is signed as its secure copy, which validates,
// keeps the page count and sizes, and has no text, scripts, forms or annotations of its
// own; a document the conversion refuses fails alone.
TEST_F(SigningGuiTest, ConvertedDocumentsAreSignedAsSecureCopies) {
    if (!haveCorpus()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    wxConfigBase::Get()->Write("/Options/DPI", 100L);
    frameWithDocuments({corpus("form_fields.pdf"), corpus("enc_aes256.pdf"), corpus("cairo_invoice.pdf")});
    frame->GetConvertBox()->SetValue(true);
    wxTEST_DIALOG(pressSign(), ExpectSummary("Es konnten leider 1 von 3 Dokumenten nicht signiert werden."));
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, run::kConvertFailed, 0}));
    for (const char* n : {"form_fields.pdf", "cairo_invoice.pdf"}) {
        SCOPED_TRACE(n);
        const std::string signedCopy = target(n);
        EXPECT_EQ(validators->all(signedCopy, 1, card->casPath()), "");
        EXPECT_EQ(validators->qpdf(signedCopy), "");
        EXPECT_EQ(pageSizes(signedCopy), pageSizes(corpus(n)));
        EXPECT_FALSE(pageSizes(signedCopy).empty());
        EXPECT_GT(wordCount(corpus(n)), 0u);
        EXPECT_EQ(wordCount(signedCopy), 0u);
        EXPECT_EQ(secureCopyExtras(signedCopy), "");
    }
    EXPECT_FALSE(fs::exists(target("enc_aes256.pdf")));
    const std::string log = libraryLog();
    EXPECT_NE(log.find("pdf2pdf returned 0"), std::string::npos);
    EXPECT_NE(log.find("pdf2pdf returned 3"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp / "temp")) << "no temporary copy is left behind";
}

// A picture of the window while the run is under way, for a person to look at.
TEST_F(SigningGuiTest, ScreenshotDuringARun) {
    std::vector<std::string> paths;
    for (const char* n : {"Rechnung_2024-001.pdf", "Vertrag.pdf", "Angebot.pdf", "Lieferschein.pdf"})
        paths.push_back(ownPdf(n));
    frameWithDocuments(paths);
    frame->GetReasonField()->SetValue("Freigabe");
    frame->GetPlaceField()->SetValue("Wien");
    watchProgress();
    bool saved = false;
    onProgress = [&](CSignDialog& dlg, const Progress& p) {
        if (p.done != 2) return;
        for (int i = 0; i < 30; ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(10);
        }
        dlg.Raise();
        wxTheApp->Yield(true);
        const wxRect r = frame->GetScreenRect().Union(dlg.GetScreenRect());
        wxBitmap shot(r.width, r.height);
        {
            wxScreenDC screen;
            wxMemoryDC mem(shot);
            mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        }
        const std::string file = std::string(QUILL_BINARY_DIR) + "/gui-signing-run" + ".png";
        saved = shot.ConvertToImage().SaveFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
    };
    wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 4 Dokumente wurden signiert."));
    EXPECT_TRUE(saved);
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, 0, 0, 0}));
}

// A wrong PIN in the pinentry: one message, the summary, says why the run ended; the run
// asked once for all its documents; the next "Alle Signieren", or the refresh button and
// then "Alle Signieren", asks again and signs.
TEST_F(SigningGuiTest, WrongPinIsToldOnceAndTheNextRunAsksAgain) {
    const std::string conf = slurp(card->configPath());
    const std::string pin = slurp(card->pinFile()).substr(0, slurp(card->pinFile()).find('\n'));
    const std::string asked = tmp / "pinentry.asked", pe = tmp / "pinentry";
    // The first answer is wrong, every later one right; each GETPIN leaves a line.
    spit(pe, "#!/bin/sh\necho 'OK Pleased to meet you'\n"
             "while read -r cmd rest; do\n  case \"$cmd\" in\n"
             "    SETDESC) echo \"$rest\" >>'" + asked + ".desc'; echo OK ;;\n"
             "    GETPIN) if [ -e '" + asked + "' ]; then printf 'D " + pin + "\\nOK\\n'; "
             "else printf 'D 99999999\\nOK\\n'; fi; echo x >>'" + asked + "' ;;\n"
             "    BYE) echo OK; exit 0 ;;\n    *) echo OK ;;\n  esac\ndone\n");
    chmod(pe.c_str(), 0700);
    card->setConfigValue("pin-file", "");
    card->setConfigValue("pinentry", pe);
    auto asks = [&] {
        const std::string lines = slurp(asked);
        return std::count(lines.begin(), lines.end(), '\n');
    };
    for (bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "refresh, then Alle Signieren" : "Alle Signieren again");
        fs::remove(asked);
        fs::remove(asked + ".desc");
        fs::remove_all(out);
        frameWithDocuments({ownPdf("a.pdf"), ownPdf("b.pdf"), ownPdf("c.pdf")});

        wxString summary;
        wxTEST_DIALOG(pressSign(), CaptureSummary(&summary));
        EXPECT_EQ(summary, U("Es konnten leider 3 von 3 Dokumenten nicht signiert werden.\n"
                             "Die Karte hat die Anmeldung abgelehnt (falsche oder gesperrte PIN, oder die Eingabe wurde "
                             "abgebrochen).\nDer Lauf wurde beendet; die \xC3\xBC" "brigen Dokumente wurden nicht signiert."));
        EXPECT_EQ(frame->LastRets()[0], run::kLoginRefused);
        EXPECT_EQ(cell(0, CMainFrame::COL_STATUS), U(run::ResultText(run::kLoginRefused).c_str()));
        EXPECT_EQ(asks(), 1) << "one wrong PIN costs one try in a run, not one per document";
        // The prompt in German, saying what the PIN is for.
        const std::string desc = slurp(asked + ".desc");
        EXPECT_EQ(desc.substr(0, desc.find('\n')),
                  "Bitte die PIN der Karte \xE2\x80\x9EQuillmark Demo\xE2\x80\x9C eingeben (f\xC3\xBCr die qualifizierte "
                  "Signatur von 3 Dokumenten).");
        EXPECT_FALSE(waitWindowExists());

        if (refresh) {
            wxCommandEvent again(wxEVT_BUTTON, CMainFrame::ID_REFRESH_TOKENS);
            frame->GetEventHandler()->ProcessEvent(again);
            ASSERT_EQ(frame->GetTokenChoice()->GetCount(), 1u);
        }
        wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 3 Dokumente wurden signiert."));
        EXPECT_EQ(asks(), 2) << "the next run asks for the PIN again";
        EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, 0, 0}));
        for (int row = 0; row < 3; ++row) EXPECT_TRUE(rowMarked(row)) << row;
        closeForced();
    }
    spit(card->configPath(), conf);
}

// Each run of the window is a consent of its own: two runs ask for the PIN twice, and a
// run with the other key asks again, each naming its own count and kind.
TEST_F(SigningGuiTest, EveryRunAsksForItsOwnPin) {
    const std::string conf = slurp(card->configPath());
    const std::string pin = slurp(card->pinFile()).substr(0, slurp(card->pinFile()).find('\n'));
    const std::string asked = tmp / "pinentry.asked", pe = tmp / "pinentry";
    spit(pe, "#!/bin/sh\necho 'OK Pleased to meet you'\n"
             "while read -r cmd rest; do\n  case \"$cmd\" in\n"
             "    SETDESC) echo \"$rest\" >>'" + asked + "'; echo OK ;;\n"
             "    GETPIN) printf 'D " + pin + "\\nOK\\n' ;;\n"
             "    BYE) echo OK; exit 0 ;;\n    *) echo OK ;;\n  esac\ndone\n");
    chmod(pe.c_str(), 0700);
    card->setConfigValue("pin-file", "");
    card->setConfigValue("pinentry", pe);
    frameWithDocuments({ownPdf("a.pdf"), ownPdf("b.pdf")});
    wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 2 Dokumente wurden signiert."));
    frame->SetTargetFolder(wxString::FromUTF8(tmp / "second"));
    wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 2 Dokumente wurden signiert."));
    frame->GetAdvancedRadio()->SetValue(true);
    frame->SetTargetFolder(wxString::FromUTF8(tmp / "third"));
    wxTEST_DIALOG(pressSign(), ExpectSummary("Alle 2 Dokumente wurden signiert."));
    spit(card->configPath(), conf);
    const std::string prompts = slurp(asked);
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), '\n'), 3) << prompts;
    EXPECT_NE(prompts.find("qualifizierte Signatur von 2 Dokumenten"), std::string::npos) << prompts;
    EXPECT_NE(prompts.find("einfache Signatur von 2 Dokumenten"), std::string::npos) << prompts;
    closeForced();
}

// A run into a new folder, stopped after the first document, after a run that signed
// everything: only what this run signed is marked, and each mark opens a copy that exists.
TEST_F(SigningGuiTest, StoppedRunAfterASignedOneLeavesNoStaleRows) {
    // Enough documents that the stop comes while some are still to be signed.
    const size_t n = 20;
    const std::vector<std::string> paths = numberedCopies(n);
    frameWithDocuments(paths);
    wxTEST_DIALOG(pressSign(), ExpectSummary(wxString::Format("Alle %zu Dokumente wurden signiert.", n)));
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(rowMarked(static_cast<int>(i))) << i;

    const std::string second = tmp / "second";
    fs::create_directories(second);
    frame->SetTargetFolder(wxString::FromUTF8(second));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_FALSE(rowMarked(static_cast<int>(i))) << "the row points at a folder without its copy: " << i;
        EXPECT_EQ(frame->GetRowStatusDetail(static_cast<int>(i)), U("Signierte Kopie: ") + U(target(std::to_string(i) + ".pdf").c_str()));
    }
    watchProgress();
    onProgress = [](CSignDialog& dlg, const Progress& p) {
        if (p.done != 1) return;
        wxCommandEvent click(wxEVT_BUTTON, CSignDialog::ID_BUTTON);
        click.SetEventObject(dlg.GetButton());
        dlg.GetButton()->GetEventHandler()->ProcessEvent(click);
    };
    wxString summary;
    wxTEST_DIALOG(pressSign(), CaptureSummary(&summary));
    const std::vector<int32_t> rets = frame->LastRets();
    ASSERT_EQ(rets.size(), n);
    size_t signedCount = 0;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const int row = static_cast<int>(i);
        const std::string copy = second + "/" + run::TargetNameFor(std::to_string(i) + ".pdf");
        EXPECT_EQ(rowMarked(row), rets[i] == 0);
        EXPECT_EQ(fs::exists(copy), rets[i] == 0);
        EXPECT_EQ(cell(row, CMainFrame::COL_STATUS), rets[i] == 0 ? "signiert" : "abgebrochen");
        if (rets[i] == 0) {
            ++signedCount;
            EXPECT_EQ(frame->GetRowSignedCopy(row), U(copy.c_str()));
        } else {
            EXPECT_EQ(rets[i], run::kNotReached);
            EXPECT_TRUE(frame->GetRowSignedCopy(row).empty());
        }
    }
    EXPECT_GE(signedCount, 1u);
    EXPECT_LT(signedCount, n) << "Abbrechen was not heeded";
}

// A folder of everyday trouble: each row tells its own reason, the summary lists them,
// our own signed copy is not taken up; a picture of the status column for a person.
TEST_F(SigningGuiTest, MixedFolderShowsEachDocumentsReason) {
    const std::string folder = tmp / "gemischt";
    fs::create_directories(folder);
    const std::string good = ownPdf("gut.pdf");
    fs::copy_file(good, folder + "/1 gut.pdf");
    fs::copy_file(good, folder + "/1 gut_signed.pdf");
    runProcess({"qpdf", "--encrypt", "", "eigner", "256", "--", good, folder + "/2 verschluesselt.pdf"});
    const std::string bytes = slurp(good);
    spit(folder + "/3 abgeschnitten.pdf", bytes.substr(0, bytes.size() / 3));
    spit(folder + "/4 kein.pdf", "Das ist kein PDF, nur ein Text.\n");
    makeFrame();
    frame->GetTargetField()->SetValue(wxString::FromUTF8(out));
    ASSERT_EQ(frame->AddFolder(wxString::FromUTF8(folder)), 4);
    EXPECT_NE(frame->GetTipsText()->GetValue().Find("_signed.pdf"), wxNOT_FOUND) << frame->GetTipsText()->GetValue();

    std::vector<wxString> listed;
    wxTEST_DIALOG(pressSign(), ExpectSummary("Es konnten leider 3 von 4 Dokumenten nicht signiert werden.", &listed));
    const std::vector<int32_t> rets = frame->LastRets();
    ASSERT_EQ(rets.size(), 4u);
    EXPECT_EQ(rets[0], 0);
    EXPECT_EQ(rets[1], -10);
    EXPECT_LT(rets[2], 0);
    EXPECT_LT(rets[3], 0);
    ASSERT_EQ(listed.size(), 3u);
    const char* const names[] = {"1 gut.pdf", "2 verschluesselt.pdf", "3 abgeschnitten.pdf", "4 kein.pdf"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(names[row]);
        const wxString reason = U(run::ResultText(rets[row]).c_str());
        EXPECT_EQ(cell(row, CMainFrame::COL_NAME), names[row]);
        EXPECT_EQ(cell(row, CMainFrame::COL_STATUS), row == 0 ? wxString("signiert") : reason);
        if (row == 0) {
            EXPECT_EQ(frame->CellToolTip(row, CMainFrame::COL_STATUS),
                      U("Signiert: ") + U(target(names[0]).c_str()) + U("\nneue Signatur g\xC3\xBCltig"));
            continue;
        }
        const wxString detail = wxString::Format("%s (Code %d)", reason, rets[row]);
        EXPECT_EQ(frame->CellToolTip(row, CMainFrame::COL_STATUS), detail);
        EXPECT_EQ(listed[row - 1], wxString(names[row]) + ": " + detail);
        EXPECT_NE(frame->GetGrid()->GetCellTextColour(row, CMainFrame::COL_STATUS),
                  frame->GetGrid()->GetCellTextColour(0, CMainFrame::COL_STATUS));
    }
    EXPECT_EQ(frame->CellToolTip(1, CMainFrame::COL_NAME), U((folder + "/2 verschluesselt.pdf").c_str()));

    for (int i = 0; i < 30; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    EXPECT_TRUE(saveScreenshot(frame, "gui-status-column.png"));
}

// A name with "&" reads whole in the wait window and in its row.
TEST_F(SigningGuiTest, AmpersandNameReadsWholeDuringTheRun) {
    frameWithDocuments({ownPdf("M\xC3\xBCller & S\xC3\xB6hne.pdf")});
    watchProgress();
    wxTEST_DIALOG(pressSign(), ExpectSummary("Das Dokument wurde signiert."));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].text, U("1 / 1: M\xC3\xBCller & S\xC3\xB6hne.pdf"));
    EXPECT_EQ(cell(0, CMainFrame::COL_TARGET_NAME), U("M\xC3\xBCller & S\xC3\xB6hne_signed.pdf"));
    EXPECT_TRUE(rowMarked(0));
}

// "Alle Signieren" with an empty list tells the person what to do.
TEST_F(SigningGuiTest, EmptyListIsToldInTheWindow) {
    makeFrame();
    ASSERT_TRUE(frame->GetSignButton()->IsEnabled());
    wxTEST_DIALOG(pressSign(),
                  ExpectMessage(U("Die Liste ist leer: bitte erst Dokumente hinzuf\xC3\xBCgen (\xE2\x80\x9EHinzuf\xC3\xBCgen\xE2\x80\x9C, "
                                  "Strg+O oder ein Verzeichnis aus dem Men\xC3\xBC \xE2\x80\x9E" "Datei\xE2\x80\x9C)."),
                                "Warnung"));
    EXPECT_FALSE(waitWindowExists());
    EXPECT_TRUE(frame->IsEnabled());
}

// The card's name and serial number are whole at the minimum size, the default size and
// a large one: the choice is never smaller than GTK draws its text.
TEST_F(SigningGuiTest, CardNameIsWholeAtEverySize) {
    makeFrame();
    wxChoice* tokens = frame->GetTokenChoice();
    ASSERT_EQ(tokens->GetCount(), 1u);
    for (const wxSize& size : {frame->GetMinSize(), wxSize(861, 572), wxSize(1280, 1000)}) {
        SCOPED_TRACE(wxString::Format("%dx%d", size.x, size.y).utf8_string());
        frame->SetSize(size);
        for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
        EXPECT_GE(tokens->GetSize().y, tokens->GetBestSize().y) << "the lower half of the name is cut";
        EXPECT_GE(tokens->GetSize().x, tokens->GetBestSize().x) << "the serial number is cut";
        EXPECT_GE(frame->GetSize().x, size.x);
    }
}

// With a timestamp service the wait window says what is under way for each document;
// a service that answers wrongly fails its documents with the reason in the row.
TEST_F(SigningGuiTest, TimestampStepIsShownAndItsFailureExplained) {
    TsaServer tsa;
    ASSERT_TRUE(tsa.ok()) << tsa.log();
    // The service's CA among the trusted ones, as its provider would publish it.
    const std::string cas = home + "/.local/share/Tarvik GmbH/CAs.pem";
    spit(cas, slurp(cas) + slurp(tsa.caPath()));
    const struct {
        const char* mode;
        bool good;
    } cases[] = {{"good", true}, {"wrong-nonce", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        wxConfigBase::Get()->Write("/Options/TSA", wxString(tsa.url(c.mode)));
        frameWithDocuments({ownPdf("Vertrag.pdf"), ownPdf("Angebot.pdf")});
        if (!c.good) fs::remove_all(out);
        std::vector<wxString> steps;
        frame->Bind(EVT_SIGN_STEP, [&](wxCommandEvent& e) {
            auto* dlg = dynamic_cast<CSignDialog*>(e.GetEventObject());
            ASSERT_NE(dlg, nullptr);
            steps.push_back(dlg->GetDocumentText()->GetLabelText());
        });
        std::vector<wxString> listed;
        wxTEST_DIALOG(pressSign(), ExpectSummary(c.good ? "Alle 2 Dokumente wurden signiert."
                                                        : "Es konnten leider 2 von 2 Dokumenten nicht signiert werden.",
                                                 &listed));
        EXPECT_EQ(steps, (std::vector<wxString>{U("1 / 2: Vertrag.pdf \xE2\x80\x93 Zeitstempel \xE2\x80\xA6"),
                                                 U("2 / 2: Angebot.pdf \xE2\x80\x93 Zeitstempel \xE2\x80\xA6")}));
        if (c.good) {
            EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{0, 0}));
        } else {
            EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{run::kTimestampFailed, run::kTimestampFailed}));
            const wxString detail = frame->GetRowStatusDetail(0);
            EXPECT_TRUE(detail.StartsWith(U(run::ResultText(run::kTimestampFailed).c_str()) + ": ")) << detail;
            EXPECT_TRUE(detail.EndsWith(" (Code -107)")) << detail;
            EXPECT_GT(detail.length(), 40u) << "the service's answer is named: " << detail;
            ASSERT_EQ(listed.size(), 2u);
            EXPECT_TRUE(listed[0].StartsWith("Vertrag.pdf: " + detail)) << listed[0];
        }
        closeForced();
    }
}

// "Abbrechen" while a silent service is awaited: the run ends without waiting out the
// service's timeout; the documents in flight are not reached, nothing is written.
TEST_F(SigningGuiTest, StopDuringATimestampDoesNotWaitForTheService) {
    TsaServer tsa;
    ASSERT_TRUE(tsa.ok()) << tsa.log();
    wxConfigBase::Get()->Write("/Options/TSA", wxString(tsa.url("silent")));
    frameWithDocuments({ownPdf("a.pdf"), ownPdf("b.pdf"), ownPdf("c.pdf")});
    int steps = 0;
    frame->Bind(EVT_SIGN_STEP, [&](wxCommandEvent& e) {
        ++steps;
        auto* dlg = dynamic_cast<CSignDialog*>(e.GetEventObject());
        ASSERT_NE(dlg, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, CSignDialog::ID_BUTTON);
        click.SetEventObject(dlg->GetButton());
        dlg->GetButton()->GetEventHandler()->ProcessEvent(click);
    });
    wxString summary;
    wxTEST_DIALOG(pressSign(), CaptureSummary(&summary));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(frame->LastRets(), (std::vector<int32_t>{run::kNotReached, run::kNotReached, run::kNotReached}))
        << "the first document waited for the service instead of stopping";
    EXPECT_EQ(summary, "0 von 3 Dokumenten wurden signiert.\nAbgebrochen: 3 Dokumente wurden nicht bearbeitet.");
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << "nothing is written";
}

namespace {

// The verification list, read off the dialog the menu entry opens, and a picture of it.
class ExpectSignatureCheck : public wxExpectModalBase<CVerifyDialog, ExpectSignatureCheck> {
public:
    explicit ExpectSignatureCheck(std::vector<SignatureRow>* rows, wxString* text) : m_rows(rows), m_text(text) {}

protected:
    int OnInvoked(CVerifyDialog* dlg) const override {
        *m_rows = dlg->GetRows();
        *m_text = dlg->GetText();
        dlg->Show();
        // On the screen whole, in German words and local German times, each verdict in its
        // colour and whole in its tooltip.
        const wxRect screen = wxDisplay(dlg).GetClientArea();
        EXPECT_LE(dlg->GetSize().x, screen.width);
        wxListCtrl* list = dlg->GetList();
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem head;
            head.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, head);
            EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(head.GetText()).x) << head.GetText();
        }
        for (size_t i = 0; i < m_rows->size(); ++i) {
            const SignatureRow& r = (*m_rows)[i];
            if (r.time.empty()) continue;
            EXPECT_TRUE(wxRegEx("^[0-3][0-9]\\.[01][0-9]\\.20[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]$").Matches(r.time)) << r.time;
            EXPECT_EQ(dlg->CellToolTip(static_cast<long>(i), 5), r.verdict);
            if (r.good != (*m_rows)[0].good)
                EXPECT_NE(list->GetItemTextColour(static_cast<long>(i)), list->GetItemTextColour(0))
                << "a bad verdict looks like a good one";
        }
        EXPECT_TRUE(saveScreenshot(dlg, "gui-signature-check.png"));
        dlg->Hide();
        return wxID_CLOSE;
    }

private:
    std::vector<SignatureRow>* m_rows;
    wxString* m_text;
};

} // namespace

// "Datei → Signaturen prüfen…": our own signed copy is valid; another producer's, whose
// signer is not trusted here, is not, and says why; a copy changed after signing and a
// tampered one are told apart.
TEST_F(SigningGuiTest, SignatureCheckShowsEachVerdict) {
    frameWithDocuments({ownPdf("eigen.pdf")});
    wxTEST_DIALOG(pressSign(), ExpectSummary(U("Das Dokument wurde signiert.")));
    ASSERT_EQ(frame->LastRets(), (std::vector<int32_t>{0}));
    EXPECT_EQ(cell(0, CMainFrame::COL_STATUS), "signiert");
    const std::string own = target("eigen.pdf");
    const std::string signedBytes = slurp(own);
    const std::string changed = tmp / "veraendert.pdf", tampered = tmp / "manipuliert.pdf";
    spit(changed, pdftest::build({{1, "<</Type/Catalog/Pages 2 0 R/OpenAction[3 0 R/Fit]>>"}}, pdftest::Layout{}, signedBytes));
    std::string t = signedBytes;
    t[t.find("/MediaBox")] = '/';
    t.replace(t.find("/MediaBox") + 1, 1, "m");
    spit(tampered, t);
    std::vector<std::string> paths{own, changed, tampered};
    if (haveCorpus()) paths.push_back(corpus("signed_once.pdf"));

    std::vector<SignatureRow> rows;
    wxString text;
    wxTEST_DIALOG(frame->ShowSignatureCheck(paths), ExpectSignatureCheck(&rows, &text));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].file, "eigen_signed.pdf");
    EXPECT_EQ(rows[0].verdict, U("g\xC3\xBCltig"));
    EXPECT_TRUE(rows[0].good);
    EXPECT_EQ(rows[0].signer, "Erika Mustermann");
    EXPECT_EQ(rows[0].level, "B-B");
    EXPECT_TRUE(rows[1].verdict.StartsWith(U("ver\xC3\xA4ndert nach dem Signieren"))) << rows[1].verdict;
    EXPECT_TRUE(rows[2].verdict.StartsWith(U("ung\xC3\xBCltig"))) << rows[2].verdict;
    for (const SignatureRow& r : rows) EXPECT_TRUE(r.offline.StartsWith("nein")) << r.file;
    if (haveCorpus()) {
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[3].file, "signed_once.pdf");
        EXPECT_TRUE(rows[3].verdict.StartsWith(U("ung\xC3\xBCltig"))) << rows[3].verdict;
        EXPECT_FALSE(rows[3].good);
    }
    // The text a person copies holds every row.
    EXPECT_TRUE(text.StartsWith("Datei\tSignatur\tUnterzeichner"));
    EXPECT_EQ(static_cast<size_t>(text.Freq('\n')), rows.size() + 1);
}
