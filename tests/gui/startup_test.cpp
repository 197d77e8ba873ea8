// Registration with the card middleware at start-up.

#include "GuiFixture.h"
#include "run/Folders.h"
#include "app/Quillmark.h"

#include <wx/button.h>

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
