// quillmark-cli as a German and an English user meet it: one language per run, usage errors of
// one line and the hint to --help, each bad input one line, ranges and cards named, a folder's
// signed copies left out, plural forms. German under de_DE.UTF-8 and C.UTF-8, English under
// en_US.UTF-8 (built for the test with localedef where the system has no such locale).

#include "e2e/CliFixture.h"
#include "pdf/PdfBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

struct Language {
    const char* lang;
    bool english;
};

struct CliCase {
    const char* what;
    std::vector<std::string> args;  // "@dir" and "@out" stand for the test's folders
    int status;
    const char* de;                 // the German output, or a part of it
    const char* en;
    bool whole;                     // the output is exactly de (en)
    const char* absentDe = "";      // must not be printed
    const char* absentEn = "";
};

class CliConventions : public CliFixture {
protected:
    // An en_US.UTF-8 locale the test can use; empty when none can be built.
    static std::string englishLocales() {
        static std::string dir;
        static bool tried = false;
        if (!tried) {
            tried = true;
            const std::string d = (fs::temp_directory_path() / ("quill-locales-" + std::to_string(getpid()))).string();
            fs::create_directories(d);
            if (runProcess({"localedef", "-i", "en_US", "-c", "-f", "UTF-8", d + "/en_US.UTF-8"}).status == 0) dir = d;
        }
        return dir;
    }

    ProcessResult cliIn(const Language& l, std::vector<std::string> args) {
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LOCPATH"}) unsetenv(v);
        setenv("LANG", l.lang, 1);
        if (l.english) setenv("LOCPATH", englishLocales().c_str(), 1);
        ProcessResult r = cli(std::move(args));
        unsetenv("LOCPATH");
        unsetenv("LANG");
        return r;
    }
};

TEST_F(CliConventions, EachCaseInOneLanguage) {
    fs::create_directories(home / "dir");
    const std::string pdf = pdftest::build(pdftest::onePage(), pdftest::Layout{});
    spit(home / "dir/a.pdf", pdf);
    spit(home / "dir/b_signed.pdf", pdf);
    spit(home / "dir/notes.txt", "no PDF");
    const std::string version = std::string("quillmark-cli ") + QUILL_VERSION + "\n";
    // In this order: the folder is signed before its signed copies are taken in.
    const std::vector<CliCase> cases = {
        {"no command", {}, 2, "quillmark-cli: kein Befehl angegeben\n\xE2\x80\x9Equillmark-cli --help\xE2\x80\x9C zeigt die Optionen.\n",
         "quillmark-cli: no command given\nTry 'quillmark-cli --help' for the options.\n", true},
        {"unknown command", {"frobnicate"}, 2, "quillmark-cli: unbekannter Befehl frobnicate\n\xE2\x80\x9Equillmark-cli --help\xE2\x80\x9C",
         "quillmark-cli: unknown command frobnicate\nTry 'quillmark-cli --help'", false},
        {"unknown option", {"sign", "--bogus", "x.pdf"}, 2,
         "quillmark-cli: unbekannte Option --bogus\n\xE2\x80\x9Equillmark-cli sign --help\xE2\x80\x9C zeigt die Optionen.\n",
         "quillmark-cli: unknown option --bogus\nTry 'quillmark-cli sign --help' for the options.\n", true},
        {"resolution out of range", {"sign", "--dpi", "5000", "x.pdf"}, 2,
         "quillmark-cli: --dpi: \xE2\x80\x9E" "5000\xE2\x80\x9C liegt nicht im Bereich 36 bis 1200\n"
         "\xE2\x80\x9Equillmark-cli sign --help\xE2\x80\x9C zeigt die Optionen.\n",
         "quillmark-cli: --dpi: '5000' is not in the range 36 to 1200\nTry 'quillmark-cli sign --help' for the options.\n", true},
        {"value missing", {"sign", "--sessions"}, 2, "quillmark-cli: --sessions braucht eine Zahl von 1 bis 16\n",
         "quillmark-cli: --sessions needs a number from 1 to 16\n", false},
        {"a text file and a missing file alike", {"sign", "@dir/notes.txt", "@dir/gone.pdf"}, 2,
         "quillmark-cli: @dir/notes.txt: keine PDF-Datei (der Name endet nicht auf .pdf)\n"
         "quillmark-cli: @dir/gone.pdf: Datei nicht gefunden\nEs wurde nichts signiert.\n",
         "quillmark-cli: @dir/notes.txt: not a PDF file (the name does not end in .pdf)\n"
         "quillmark-cli: @dir/gone.pdf: file not found\nNothing was signed.\n", true},
        {"version", {"--version"}, 0, version.c_str(), version.c_str(), true},
        {"sign's help only", {"sign", "--help"}, 0, "Aufruf: quillmark-cli sign [Optionen]", "Usage: quillmark-cli sign [options]",
         false, "--require-revocation", "--require-revocation"},
        {"slot beyond the cards", {"sign", "--slot", "5", "@dir/a.pdf"}, 2,
         "quillmark-cli: --slot 5: diese Karte gibt es nicht; gefunden wurde 1 Karte: 0: Erika Mustermann (0x",
         "quillmark-cli: --slot 5: there is no such card; 1 card was found: 0: Erika Mustermann (0x", false},
        {"a folder without its signed copies", {"sign", "-t", "@out", "@dir"}, 0,
         "quillmark-cli: @dir: 1 signierte Kopie (*_signed.pdf) ausgelassen (--include-signed nimmt sie auf)\n",
         "quillmark-cli: @dir: 1 signed copy (*_signed.pdf) left out (--include-signed takes it)\n", false},
        {"one document, singular", {"sign", "-t", "@out", "-o", "@dir/a.pdf"}, 0, "\n1 von 1 Dokument signiert\n",
         "\n1 of 1 document signed\n", false, "Folgende Dateie(n)", "Folgende Dateie(n)"},
        {"with the signed copies, asking nothing", {"sign", "-t", "@out", "-o", "--include-signed", "@dir"}, 0,
         "b_signed.pdf: signiert\n2 von 2 Dokumenten signiert\n", "b_signed.pdf: signed\n2 of 2 documents signed\n", false,
         "ausgelassen", "left out"},
        {"verify's verdict", {"verify", "@out/a_signed.pdf"}, 0, "a_signed.pdf: Signatur 1/1 \xE2\x80\x9E",
         "a_signed.pdf: signature 1/1 \"", false, "VALID (", "G\xC3\x9CLTIG"},
        {"verify's verdict, the words", {"verify", "@out/a_signed.pdf"}, 0, ": G\xC3\x9CLTIG (deckt die ganze Datei ab; Kette aus 3",
         ": VALID (covers the whole file; chain 3", false},
        {"verify reports a missing file with the others", {"verify", "@dir/gone.pdf"}, 1, "@dir/gone.pdf: nicht lesbar\n",
         "@dir/gone.pdf: cannot be read\n", true},
    };
    for (const Language& l : {Language{"de_DE.UTF-8", false}, Language{"C.UTF-8", false}, Language{"en_US.UTF-8", true}}) {
        SCOPED_TRACE(l.lang);
        if (l.english && englishLocales().empty()) {
            std::cout << "[ NOTICE ] localedef cannot build en_US.UTF-8: the English catalogue is not tested here\n";
            continue;
        }
        const std::string out = home / (std::string("out-") + l.lang);
        auto place = [&](std::string s) {
            for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@dir", home / "dir"}, {"@out", out}})
                for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, mark.size(), path);
            return s;
        };
        for (const CliCase& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::string> args;
            for (const std::string& a : c.args) args.push_back(place(a));
            const ProcessResult r = cliIn(l, args);
            EXPECT_EQ(r.status, c.status) << r.output;
            const std::string expected = place(l.english ? c.en : c.de), absent = l.english ? c.absentEn : c.absentDe;
            if (c.whole) {
                EXPECT_EQ(r.output, expected);
            } else {
                EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
            }
            if (!absent.empty()) {
                EXPECT_EQ(r.output.find(absent), std::string::npos) << r.output;
            }
        }
    }
}

} // namespace

namespace {

// No card to sign with: one line says what is missing and names the configuration file used;
// nothing is signed.
TEST_F(CliConventions, AMissingCardSaysWhatIsMissing) {
    fs::create_directories(home / "docs");
    spit(home / "docs/a.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    const std::string conf = card->configPath(), own = home / "qsealp11.conf";
    const std::string text = slurp(conf);
    struct Case {
        const char* what;
        std::string config;  // the configuration's text, or "-" for none
        std::string expected;
    };
    const Case cases[] = {
        {"no configuration", "-",
         "quillmark-cli: Die Karte ist nicht eingerichtet: die Konfigurationsdatei \xE2\x80\x9E" + own + "\xE2\x80\x9C fehlt"},
        {"no module named", "pinentry = /usr/bin/pinentry\n",
         "quillmark-cli: Die Konfigurationsdatei \xE2\x80\x9E" + own + "\xE2\x80\x9C nennt kein PKCS#11-Modul"},
        {"the module not installed", "module = /nonexistent/opensc-pkcs11.so\n",
         "quillmark-cli: Das PKCS#11-Modul \xE2\x80\x9E/nonexistent/opensc-pkcs11.so\xE2\x80\x9C ist nicht ladbar "
         "(eingetragen in \xE2\x80\x9E" + own + "\xE2\x80\x9C)"},
        {"no card in the reader", text + "fault = removed 0\n",
         "quillmark-cli: Es wurde keine Karte gefunden: bitte die Karte in den Leser stecken (PKCS#11-Modul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(own);
        if (c.config != "-") spit(own, c.config);
        setenv("QSEALP11_CONF", own.c_str(), 1);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"sign", home / "docs"}, {"tokens"}}) {
            const ProcessResult r = cli(args);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(home / "docs/a_signed.pdf"));
        }
    }
    setenv("QSEALP11_CONF", conf.c_str(), 1);
    // In English where the locale asks for it, the card module's own line too.
    if (!englishLocales().empty()) {
        spit(own, "module = /nonexistent/opensc-pkcs11.so\n");
        setenv("QSEALP11_CONF", own.c_str(), 1);
        const ProcessResult r = cliIn(Language{"en_US.UTF-8", true}, {"tokens"});
        setenv("QSEALP11_CONF", conf.c_str(), 1);
        EXPECT_NE(r.output.find("qsealp11: the PKCS#11 module /nonexistent/opensc-pkcs11.so (named in " + own +
                                ") cannot be loaded"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("quillmark-cli: The PKCS#11 module '/nonexistent/opensc-pkcs11.so' cannot be loaded"),
                  std::string::npos)
            << r.output;
    }
}

} // namespace

namespace {

// verify's reasons are assembled in the confined reader: it speaks the run's language too.
TEST_F(CliConventions, TheReaderSpeaksTheRunsLanguage) {
    fs::create_directories(home / "lang");
    spit(home / "lang/doc.pdf", pdftest::build(pdftest::onePage(), pdftest::Layout{}));
    ASSERT_EQ(cli({"sign", "-r", "Pruefung", "-o", home / "lang/doc.pdf"}).status, 0);
    std::string flipped = slurp(home / "lang/doc_signed.pdf");
    const size_t reason = flipped.rfind("(Pruefung)");
    ASSERT_NE(reason, std::string::npos);
    flipped[reason + 1] = 'Q';
    spit(home / "lang/flipped.pdf", flipped);
    const char* german = "der Hashwert (message digest) passt nicht zu den signierten Bereichen";
    const char* english = "the message digest does not match the signed ranges";
    for (const Language& l : {Language{"C.UTF-8", false}, Language{"en_US.UTF-8", true}}) {
        SCOPED_TRACE(l.lang);
        if (l.english && englishLocales().empty()) {
            std::cout << "[ NOTICE ] localedef cannot build en_US.UTF-8: the reader's English is not tested here\n";
            continue;
        }
        const ProcessResult r = cliIn(l, {"verify", home / "lang/flipped.pdf"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(l.english ? english : german), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(l.english ? german : english), std::string::npos) << r.output;
    }
}

} // namespace
