// Registration with the card middleware at start-up.

#include "GuiFixture.h"
#include "support/Messages.h"
#include "run/Folders.h"
#include "app/Quillmark.h"

#include <wx/button.h>

#include "common/Process.h"

#include <clocale>
#include <libintl.h>

TEST_F(GuiTest, MiddlewareRegistrationIsCreatedOrExplained) {
    const std::string root = tmp / "machine";
    wxSetEnv("QUILLMARK_MACHINE_ROOT", wxString::FromUTF8(root));
    const std::string key = Tarvik::run::SigCertKeyFolder();
    EXPECT_EQ(key, root + "/SOFTWARE/Tarvik GmbH/q.seal Client/ShowSigFor/Quillmark.exe");
    EXPECT_TRUE(CQuillmark::CheckSigCert());
    EXPECT_TRUE(std::filesystem::is_directory(key));
    EXPECT_TRUE(CQuillmark::CheckSigCert());  // exists already

    // A file where the machine root should be: the key cannot be made.
    const std::string blocked = tmp / "blocked";
    std::ofstream(blocked) << "x";
    wxSetEnv("QUILLMARK_MACHINE_ROOT", wxString::FromUTF8(blocked));
    const wxString path = wxString::FromUTF8(Tarvik::run::SigCertKeyFolder());
    {
        wxTEST_DIALOG(EXPECT_FALSE(CQuillmark::CheckSigCert()),
                      ExpectMessage("Wert ShowSIG konnte in Registry nicht gesetzt werden - " + path, "PKI-Fehler"));
    }
    wxUnsetEnv("QUILLMARK_MACHINE_ROOT");
}

// No card set up at all: the window says so under the card box, and the Tips name the
// configuration file to write.
TEST_F(GuiTest, NoCardConfigurationIsExplainedInTheWindow) {
    unsetenv("QSEALP11_CONF");
    makeFrame();
    EXPECT_FALSE(frame->GetSignButton()->IsEnabled());
    EXPECT_EQ(frame->GetCardHint(), U("Keine Karte eingerichtet \xE2\x80\x93 siehe Tips"));
    const wxString conf = U((home + "/.config/Tarvik GmbH/qsealp11.conf").c_str());
    EXPECT_TRUE(frame->GetTipsText()->GetValue().StartsWith(U("Zum Signieren fehlt die Einrichtung der Karte: in \xE2\x80\x9E") +
                                                            conf + U("\xE2\x80\x9C das PKCS#11-Modul")))
        << frame->GetTipsText()->GetValue();
}

// A start as the README's run command makes it: no debug lines and no GTK complaints on
// standard error unless asked for.
TEST_F(GuiTest, StartPrintsNoDebugLines) {
    const std::string program = std::string(QUILL_BIN_DIR) + "/quillmark";
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "not asked for");
        const std::string env = asked ? "QUILLMARK_DEBUG_STDERR=1" : "QUILLMARK_DEBUG_STDERR=0";
        // The system's MIME data, as on a desktop (GTK's theme needs it for its pictures).
        const testutil::ProcessResult r =
            testutil::runProcess({"env", env, "XDG_DATA_DIRS=/usr/local/share:/usr/share", "timeout", "3", program});
        EXPECT_EQ(r.output.find("Debug:") != std::string::npos, asked) << r.output;
        EXPECT_EQ(r.output.find("CRITICAL"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Gtk-WARNING"), std::string::npos) << r.output;
    }
}

// The window speaks one language: German by default, English where the locale asks for it
// (its menus, buttons, headers, tips and messages alike).
TEST_F(GuiTest, WindowSpeaksTheLocalesLanguage) {
    const struct {
        const char* language;
        const char *sign, *file, *header, *question;
    } cases[] = {
        {nullptr, "Alle &Signieren", "&Datei", "Dateiname", "Wirklich Beenden ?"},
        {"en", "&Sign all", "&File", "File name", "Really quit?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language ? c.language : "default");
        setenv("LC_ALL", "C.UTF-8", 1);
        if (c.language) setenv("LANGUAGE", c.language, 1);
        else unsetenv("LANGUAGE");
        Tarvik::useLocaleLanguage();
        makeFrame();
        EXPECT_EQ(frame->GetSignButton()->GetLabel(), U(c.sign));
        EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0), U(c.file));
        EXPECT_EQ(frame->GetGrid()->GetColLabelValue(CMainFrame::COL_NAME), U(c.header));
        wxTEST_DIALOG(frame->Close(false), wxExpectModal<CDontShowDialog>(CDontShowDialog::ID_NO, false, U(c.question)));
        closeForced();
    }
    unsetenv("LANGUAGE");
    setenv("LC_ALL", "de_AT.UTF-8", 1);
    Tarvik::useLocaleLanguage();
}

// The card software not installed: the window says the card module is missing, not the
// card, and names the module and the configuration file itself (not the link to it).
TEST_F(GuiTest, MissingCardModuleIsToldAsSuch) {
    const std::string real = tmp / "etc/qsealp11.conf", link = tmp / "lib/qsealp11.conf";
    std::filesystem::create_directories(tmp / "etc");
    std::filesystem::create_directories(tmp / "lib");
    testutil::spit(real, "module = /nonexistent/opensc-pkcs11.so\npinentry = /usr/bin/pinentry\n");
    std::filesystem::create_symlink(real, link);
    setenv("QSEALP11_CONF", link.c_str(), 1);
    makeFrame();
    unsetenv("QSEALP11_CONF");
    EXPECT_FALSE(frame->GetSignButton()->IsEnabled());
    EXPECT_EQ(frame->GetCardHint(), U("Kartenmodul nicht ladbar \xE2\x80\x93 siehe Tips"));
    const wxString tip = frame->GetTipsText()->GetValue();
    EXPECT_NE(tip.Find("/nonexistent/opensc-pkcs11.so"), wxNOT_FOUND) << tip;
    EXPECT_NE(tip.Find(wxString::FromUTF8(real)), wxNOT_FOUND) << tip;
    EXPECT_EQ(tip.Find(wxString::FromUTF8(link)), wxNOT_FOUND) << "the link, not the file: " << tip;
    EXPECT_EQ(tip.Find("keine Karte gefunden"), wxNOT_FOUND) << tip;
}

// The user's German locale reaches GTK: its own dialogs' words and the key names in the
// menus ("Strg+O") are German; numbers stay with a point.
TEST_F(GuiTest, UserLocaleMakesGtkGerman) {
    const std::string locales = tmp / "locales";
    std::filesystem::create_directories(locales);
    const testutil::ProcessResult made =
        testutil::runProcess({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    ASSERT_EQ(made.status, 0) << made.output;
    setenv("LOCPATH", locales.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_TRUE(UseUserLocale());
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(dgettext("gtk30", "_Cancel"), "_Abbrechen");
    // The name GTK gives the Control key in menus (the translation its accelerator labels take).
    EXPECT_STREQ(dgettext("gtk30", "keyboard label\004Ctrl"), "Strg");

    // A locale that is not installed leaves the program in "C".
    setenv("LC_ALL", "xx_YY.UTF-8", 1);
    EXPECT_FALSE(UseUserLocale());
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
    unsetenv("LOCPATH");
    std::setlocale(LC_ALL, "C");
}
