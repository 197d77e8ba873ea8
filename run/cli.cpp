// quillmark-cli: the signing run without a window, for scripts and servers.

#include "run/Arguments.h"
#include "run/CommandLine.h"
#include "run/Extend.h"
#include "run/Folders.h"
#include "platform/Platform.h"
#include "frontend/QsealClientSigner.h"
#include "run/SigningRun.h"
#include "run/Tokens.h"
#include "run/Verify.h"
#include "support/Format.h"
#include "support/Messages.h"
#include "support/Paths.h"
#include "token/X509Holder.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Tarvik;

namespace {

const char* const kOverview = N_(
    "Aufruf: quillmark-cli sign [Optionen] DATEI|ORDNER...\n"
    "        quillmark-cli verify [Optionen] DATEI|ORDNER...\n"
    "        quillmark-cli extend [Optionen] DATEI|ORDNER...\n"
    "        quillmark-cli tokens\n"
    "        quillmark-cli --version\n"
    "\n"
    "sign      signiert jedes angegebene PDF und die PDFs direkt in jedem angegebenen Ordner\n"
    "verify    prüft jede Signatur jedes angegebenen PDFs und der PDFs in jedem angegebenen Ordner\n"
    "extend    erneuert signierte PDFs (von beliebigen Unterzeichnern) für das Archiv: ergänzt die\n"
    "          Zertifikate, OCSP-Antworten und Sperrlisten, die ihren Signaturen und Zeitstempeln\n"
    "          fehlen, dann einen neuen Dokumentzeitstempel; schreibt NAME_extended.pdf und ändert\n"
    "          das Dokument nie\n"
    "tokens    listet die gefundenen Karten, wie die Arbeitsfläche sie zeigt\n"
    "\n"
    "„quillmark-cli BEFEHL --help“ zeigt die Optionen eines Befehls.\n");

const char* const kSignHelp = N_(
    "Aufruf: quillmark-cli sign [Optionen] DATEI|ORDNER...\n"
    "Signiert jedes angegebene PDF und die PDFs direkt in jedem angegebenen Ordner; die signierten\n"
    "Kopien (NAME_signed.pdf) eines Ordners werden dabei ausgelassen.\n"
    "\n"
    "  -t, --target-dir ORDNER  Ordner für die signierten Kopien (Vorgabe: der Ordner des Dokuments)\n"
    "  -r, --reason TEXT      Grund der Signatur\n"
    "  -l, --location TEXT    Ort der Signatur\n"
    "  -a, --advanced         fortgeschrittene Signatur mit dem zweiten Schlüssel der Karte\n"
    "                         (Vorgabe: qualifiziert)\n"
    "  -s, --slot N           Nummer der Karte in der Liste von „quillmark-cli tokens“ (Vorgabe: 0)\n"
    "  -o, --overwrite        ersetzt vorhandene signierte Kopien ohne Rückfrage (ohne die Option\n"
    "                         endet der Lauf vor dem Signieren)\n"
    "      --include-signed   nimmt aus Ordnern auch die signierten Kopien (*_signed.pdf)\n"
    "  -c, --convert          signiert statt des Dokuments eine sichere Kopie: jede Seite wird zu\n"
    "                         einem Bild, und die Kopie enthält nur diese Bilder (keine Textebene,\n"
    "                         Skripte, Formulare, Verweise, Anmerkungen oder Anhänge)\n"
    "  -d, --dpi N            Auflösung der Bilder der sicheren Kopie, 36 bis 1200 (Vorgabe: 180)\n"
    "      --tsa URL          ergänzt jede Signatur um einen RFC-3161-Zeitstempel dieses Dienstes\n"
    "      --tsa-timeout S    Sekunden Wartezeit auf den Zeitstempeldienst, 1 bis 600 (Vorgabe: 15)\n"
    "      --tsa-ca DATEI     CA-Zertifikate für das Zertifikat des Dienstes, zusätzlich zu CAs.pem\n"
    "      --level STUFE      B-B, B-T, B-LT oder B-LTA (Vorgabe: B-B, mit --tsa B-T); ab B-T\n"
    "                         mit --tsa; B-LT ergänzt die Zertifikate und ihre OCSP-Antworten oder\n"
    "                         Sperrlisten, B-LTA zusätzlich einen Dokumentzeitstempel über alles\n"
    "      --deadline S       Sekunden, die ein Dokument zum Lesen und Vorbereiten brauchen darf,\n"
    "                         1 bis 86400 (Vorgabe: 120)\n"
    "      --reader-memory MB Speicher des Leseprozesses eines Dokuments, 64 bis 65536, oder 0\n"
    "                         für keine Grenze (Vorgabe: 4096)\n"
    "      --readers N        Dokumente, die gleichzeitig gelesen und vorbereitet werden, jedes\n"
    "                         von einem eigenen Leseprozess, 1 bis 8 (Vorgabe: einer je Prozessorkern)\n"
    "      --sessions N       Kartensitzungen, die gleichzeitig signieren, 1 bis 16 (Vorgabe: 1);\n"
    "                         mehr nur für ein Token, das parallel signiert, etwa ein Netzwerk-HSM\n"
    "  -h, --help             zeigt diesen Text\n"
    "\n"
    "Jedes Dokument liest ein eigener, abgeschotteter Leseprozess: ein Dokument, das ihn zum Absturz\n"
    "bringt, seinen Speicher erschöpft oder die Frist überschreitet, scheitert allein (Status -108).\n"
    "Strg+C (oder SIGTERM) beendet den Lauf sofort: ein Dokument im Lesen wird aufgegeben, eine\n"
    "Signatur an der Karte wird fertig; die nicht erreichten Dokumente werden nicht signiert.\n"
    "\n"
    "Rückgabewert: 0 alle Dokumente signiert, 1 ein Dokument nicht signiert oder der Lauf beendet,\n"
    "2 Aufruffehler oder eine Eingabe, die fehlt oder kein PDF ist (nichts signiert).\n");

const char* const kVerifyHelp = N_(
    "Aufruf: quillmark-cli verify [Optionen] DATEI|ORDNER...\n"
    "Prüft jede Signatur jedes angegebenen PDFs und der PDFs direkt in jedem angegebenen Ordner.\n"
    "\n"
    "      --json             ein JSON-Feld mit jedem Dokument und jeder Signatur\n"
    "      --ca DATEI         vertrauenswürdige CA-Zertifikate (mehrfach möglich; Vorgabe: CAs.pem\n"
    "                         des Signierprogramms)\n"
    "      --offline          nutzt nur die Validierungsdaten der Dokumente (nichts wird abgerufen)\n"
    "      --require-revocation  ein Zertifikat mit unbekanntem Sperrstatus lässt das Dokument\n"
    "                         durchfallen\n"
    "  -h, --help             zeigt diesen Text\n"
    "\n"
    "Jede Signatur wird mit ihrer Stufe (B-B, B-T, B-LT, B-LTA), ihrem Sperrstatus und der Angabe\n"
    "gemeldet, ob sie ohne Netz geprüft werden kann.\n"
    "\n"
    "Rückgabewert: 0 jede Signatur gültig und nach keiner etwas geändert außer Signaturen, einem\n"
    "DSS oder dem, was eine Zertifizierung erlaubt; 1 sonst (auch ein Dokument ohne Signatur oder\n"
    "ein gesperrtes Zertifikat); 2 Aufruffehler oder eine Eingabe, die fehlt oder kein PDF ist.\n");

const char* const kExtendHelp = N_(
    "Aufruf: quillmark-cli extend [Optionen] DATEI|ORDNER...\n"
    "Erneuert signierte PDFs für das Archiv und schreibt NAME_extended.pdf.\n"
    "\n"
    "  -t, --target-dir ORDNER  Ordner für die erneuerten Kopien (Vorgabe: der Ordner des Dokuments)\n"
    "      --tsa URL          Dienst für den neuen Dokumentzeitstempel (ohne: nur Validierungsdaten)\n"
    "      --tsa-timeout S    Sekunden Wartezeit auf den Dienst und auf OCSP- und Sperrlisten-\n"
    "                         Antworten, 1 bis 600 (Vorgabe: 15)\n"
    "      --tsa-ca DATEI     CA-Zertifikate für das Zertifikat des Dienstes, zusätzlich zu CAs.pem\n"
    "      --ca DATEI         vertrauenswürdige CA-Zertifikate (mehrfach möglich; Vorgabe: CAs.pem)\n"
    "      --deadline S       Sekunden, die ein Dokument zum Lesen brauchen darf, 1 bis 86400\n"
    "  -o, --overwrite        ersetzt vorhandene erneuerte Kopien\n"
    "  -h, --help             zeigt diesen Text\n"
    "\n"
    "Rückgabewert: 0 jedes Dokument erneuert, 1 sonst, 2 Aufruffehler oder eine Eingabe, die fehlt\n"
    "oder kein PDF ist.\n");

const char* const kTokensHelp = N_(
    "Aufruf: quillmark-cli tokens\n"
    "Listet die gefundenen Karten mit ihrer Nummer für „sign --slot N“.\n"
    "\n"
    "Rückgabewert: 0 mindestens eine Karte gefunden, 1 keine Karte.\n");

int help(const char* text) {
    std::fputs(tr(text), stdout);
    return 0;
}

volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onStopSignal(int) { stopSignal = 1; }

class CliHost : public run::RunHost {
public:
    explicit CliHost(bool overwrite) : overwrite(overwrite) {}
    bool askOverwrite(const std::string& question) override {
        // With --overwrite the answer is given; without it the run ends, so the list is
        // shown without the question.
        if (overwrite) return true;
        const size_t asked = question.rfind("\n\n");
        std::fprintf(stderr, "%s\n", question.substr(0, asked).c_str());
        std::fputs(tr("Es wurde nichts signiert: vorhandene signierte Kopien w\xC3\xBCrden ersetzt "
                      "(--overwrite ersetzt sie).\n"), stderr);
        return false;
    }
    void showWarning(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void showCardError(const std::string& text) override {
        std::string oneLine = text;
        std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
        std::fprintf(stderr, "%s\n", oneLine.c_str());
    }
    void timestampFailed(const std::string& source, const std::string& why) override {
        std::fprintf(stderr, tr("%s: kein Zeitstempel: %s\n"), source.c_str(), why.c_str());
    }
    void documentDone(size_t index, size_t total, const std::string& source, int32_t result) override {
        if (result == 0)
            std::printf(tr("[%zu/%zu] %s: signiert\n"), index + 1, total, source.c_str());
        else
            std::printf(tr("[%zu/%zu] %s: nicht signiert (Status %d: %s)\n"), index + 1, total, source.c_str(), result,
                        run::ResultText(result).c_str());
        std::fflush(stdout);
    }
    bool stopRequested() override {
        if (stopSignal && !told) {
            std::fputs(tr("quillmark-cli: abgebrochen; die \xC3\xBC" "brigen Dokumente werden nicht signiert\n"), stderr);
            told = true;
        }
        return stopSignal != 0;
    }

private:
    bool overwrite;
    bool told = false;
};

// The run's summary: how many of how many were signed.
void printSigned(size_t total, size_t failed) {
    std::printf(trn("%zu von %zu Dokument signiert\n", "%zu von %zu Dokumenten signiert\n", total), total - failed, total);
}

int signCommand(int argc, char** argv) {
    const char* const cmd = "sign";
    std::string targetDir, reason, place, tsaUrl, tsaCaFile, levelText;
    bool qualified = true, overwrite = false, secureCopy = false, includeSigned = false;
    long slot = 0, dpi = 180, tsaTimeout = 15, deadline = 120, readerMemory = 4096, readers = 0, sessions = 1;
    std::vector<std::string> inputs;
    run::Arguments args(argc, argv);
    auto missing = [&](const std::string& option) {
        return run::UsageError(cmd, fmt(tr("%s braucht einen Wert"), option.c_str()));
    };
    for (std::string a; args.next(a);) {
        if (a == "-h" || a == "--help") {
            return help(kSignHelp);
        } else if (a == "-t" || a == "--target-dir") {
            if (!args.value(targetDir)) return missing(a);
        } else if (a == "-r" || a == "--reason") {
            if (!args.value(reason)) return missing(a);
        } else if (a == "-l" || a == "--location") {
            if (!args.value(place)) return missing(a);
        } else if (a == "-a" || a == "--advanced") {
            qualified = false;
        } else if (a == "-o" || a == "--overwrite") {
            overwrite = true;
        } else if (a == "--include-signed") {
            includeSigned = true;
        } else if (a == "-s" || a == "--slot") {
            if (!run::NumberOption(args, cmd, a, 0, 127, slot)) return run::kUsageStatus;
        } else if (a == "-c" || a == "--convert") {
            secureCopy = true;
        } else if (a == "-d" || a == "--dpi") {
            if (!run::NumberOption(args, cmd, a, 36, 1200, dpi)) return run::kUsageStatus;
        } else if (a == "--tsa") {
            if (!args.value(tsaUrl) || tsaUrl.empty()) return missing(a);
        } else if (a == "--tsa-ca") {
            if (!args.value(tsaCaFile)) return missing(a);
            if (!fileExists(tsaCaFile)) return run::UsageError(cmd, fmt(tr("CA-Datei nicht gefunden: %s"), tsaCaFile.c_str()));
        } else if (a == "--level") {
            if (!args.value(levelText)) return missing(a);
        } else if (a == "--tsa-timeout") {
            if (!run::NumberOption(args, cmd, a, 1, 600, tsaTimeout)) return run::kUsageStatus;
        } else if (a == "--deadline") {
            if (!run::NumberOption(args, cmd, a, 1, 86400, deadline)) return run::kUsageStatus;
        } else if (a == "--reader-memory") {
            if (!run::NumberOption(args, cmd, a, 0, 65536, readerMemory)) return run::kUsageStatus;
            if (readerMemory > 0 && readerMemory < 64)
                return run::UsageError(cmd, fmt(tr("%s: 0 (keine Grenze) oder 64 bis 65536, nicht %ld"), a.c_str(), readerMemory));
        } else if (a == "--readers") {
            if (!run::NumberOption(args, cmd, a, 1, 8, readers)) return run::kUsageStatus;
        } else if (a == "--sessions") {
            if (!run::NumberOption(args, cmd, a, 1, qseal::cms::SigningContext::kMaxSessions, sessions))
                return run::kUsageStatus;
        } else if (a == "--") {
            args.rest(inputs);
        } else if (!a.empty() && a[0] == '-') {
            return run::UsageError(cmd, fmt(tr("unbekannte Option %s"), a.c_str()));
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return run::UsageError(cmd, tr("keine Dokumente angegeben"));
    run::SignatureLevel level = tsaUrl.empty() ? run::SignatureLevel::BB : run::SignatureLevel::BT;
    if (!levelText.empty() && !run::ParseLevel(levelText, level))
        return run::UsageError(cmd, fmt(tr("unbekannte Signaturstufe %s (B-B, B-T, B-LT oder B-LTA)"), levelText.c_str()));
    if (level >= run::SignatureLevel::BT && tsaUrl.empty())
        return run::UsageError(cmd, fmt(tr("die Signaturstufe %s braucht einen Zeitstempeldienst: --tsa URL angeben"),
                                        run::LevelName(level)));
    if (level == run::SignatureLevel::BB && !tsaUrl.empty())
        return run::UsageError(cmd, tr("die Signaturstufe B-B hat keinen Zeitstempel: --tsa weglassen oder B-T oder "
                                       "h\xC3\xB6her w\xC3\xA4hlen"));

    // A folder's own signed copies are left out, as the window does.
    run::FolderListing listing;
    listing.skipSignedCopies = !includeSigned;
    std::vector<std::string> sources;
    if (!run::CollectDocuments(inputs, listing, sources)) {
        std::fputs(tr("Es wurde nichts signiert.\n"), stderr);
        return run::kUsageStatus;
    }
    std::vector<run::RunDocument> docs;
    for (const std::string& p : sources) {
        docs.push_back({p, reason, place, targetDir.empty() ? folderOf(p) : targetDir, run::TargetNameFor(fileNameOf(p))});
    }
    if (docs.empty()) {
        printSigned(0, 0);
        return 1;
    }

    // The signer name comes from the qualified certificate, whatever kind is chosen.
    qseal::cms::QsealClientSigner cardList;
    std::vector<SlotEntry*> slots;
    // The cards are named only when the one asked for is not there; the list's look costs a session.
    cardList.GetSlots(slots);
    if (!slots.empty() && static_cast<size_t>(slot) >= slots.size()) {
        const std::vector<std::string> cards = run::TokenLabels(cardList, slots);
        std::string found;
        for (size_t i = 0; i < cards.size(); ++i) found += fmt("%s%zu: %s", i ? ", " : "", i, cards[i].c_str());
        return run::UsageError(cmd, fmt(trn("--slot %ld: diese Karte gibt es nicht; gefunden wurde %zu Karte: %s",
                                            "--slot %ld: diese Karte gibt es nicht; gefunden wurden %zu Karten: %s",
                                            cards.size()),
                                        slot, cards.size(), found.c_str()));
    }
    if (slots.empty()) {
        std::fprintf(stderr, "quillmark-cli: %s\n", run::MissingCardText().c_str());
        std::fputs(tr("Es wurde nichts signiert.\n"), stderr);
        return 1;
    }
    X509Holder cert;
    CK_SESSION_HANDLE listedIn = 0;
    cert.reset(cardList.GetCertificate(static_cast<int32_t>(slot), &listedIn));
    // The run takes the card as just listed: a card behind a network costs a round trip per question.
    std::shared_ptr<qseal::cms::ListedCard> listed;
    if (static_cast<size_t>(slot) < slots.size()) {
        listed = std::make_shared<qseal::cms::ListedCard>();
        listed->slotId = slots[static_cast<size_t>(slot)]->slotId;
        listed->tokenFlags = slots[static_cast<size_t>(slot)]->tokenFlags;
        listed->qualified = true;
        listed->session = listedIn;
        if (!cert.empty()) listed->certificate = cert.derBytes();
    }

    run::RunSettings settings;
    settings.slot = static_cast<int32_t>(slot);
    settings.qualified = qualified;
    settings.caFile = Tarvik::run::ProvideTrustedCAs();
    settings.convert = secureCopy;
    settings.dpi = static_cast<int>(dpi);
    settings.tsaUrl = tsaUrl;
    settings.tsaTimeoutSeconds = tsaTimeout;
    settings.tsaCaFile = tsaCaFile;
    settings.level = level;
    settings.deadlineSeconds = static_cast<double>(deadline);
    settings.readerMemoryMB = static_cast<size_t>(readerMemory);
    settings.readers = static_cast<int>(readers);
    settings.sessions = static_cast<int>(sessions);
    settings.listedCard = listed;
    // The renderer is loaded by the process that converts, never into this one.
    if (secureCopy && !fileExists(platform::executableDir() + "/libpdf2pdf.so"))
        std::fputs(tr("quillmark-cli: Warnung: libpdf2pdf.so ist nicht ladbar; kein Dokument kann umgewandelt werden\n"),
                   stderr);
    CliHost host(overwrite);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    run::SigningRun runner(host, settings);
    if (!runner.signAll(docs, cert.commonName())) {
        std::fputs(tr("Es wurde kein Dokument signiert: der Lauf endete vor dem Signieren.\n"), stdout);
        return 1;
    }
    const int failures = runner.failures();
    printSigned(docs.size(), static_cast<size_t>(failures));
    const std::string summary = run::SignSummary(docs.size(), failures, runner.notReached());
    if (!summary.empty()) std::printf("%s\n", summary.c_str());
    return failures == 0 ? 0 : 1;
}

int tokensCommand() {
    qseal::cms::QsealClientSigner signer;
    std::vector<SlotEntry*> slots;
    const std::vector<std::string> entries = run::TokenLabels(signer, slots);
    if (entries.empty()) {
        std::fprintf(stderr, "quillmark-cli: %s\n", run::MissingCardText().c_str());
        return 1;
    }
    for (size_t i = 0; i < entries.size(); ++i) std::printf("%zu: %s\n", i, entries[i].c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A card module whose server goes away, a pinentry that ends or a closed output is an
    // error to handle, not a signal that kills the run and leaves its temporary copies.
    std::signal(SIGPIPE, SIG_IGN);
    // One language for the whole run: the locale's, German where the catalogue has none.
    useLocaleLanguage();
    if (argc < 2) return run::UsageError("", tr("kein Befehl angegeben"));
    const std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help" || cmd == "help") return help(kOverview);
    if (cmd == "-V" || cmd == "--version") {
        std::printf("quillmark-cli %s\n", QUILL_VERSION);
        return 0;
    }
    if (cmd != "sign" && cmd != "tokens" && cmd != "verify" && cmd != "extend")
        return run::UsageError("", fmt(tr("unbekannter Befehl %s"), cmd.c_str()));
    if (cmd == "tokens" && argc > 2) {
        if (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0) return help(kTokensHelp);
        return run::UsageError("tokens", tr("tokens nimmt keine Argumente"));
    }
    Tarvik::run::ConfigureLibraryLog();
    if (cmd == "verify") return run::VerifyCommand(argc - 2, argv + 2, Tarvik::run::ProvideTrustedCAs, tr(kVerifyHelp));
    if (cmd == "extend") return run::ExtendCommand(argc - 2, argv + 2, Tarvik::run::ProvideTrustedCAs, tr(kExtendHelp));
    return cmd == "sign" ? signCommand(argc - 2, argv + 2) : tokensCommand();
}
