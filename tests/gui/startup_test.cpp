// Registration with the card middleware at start-up.

#include "GuiFixture.h"
#include "run/Folders.h"
#include "app/Quillmark.h"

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
