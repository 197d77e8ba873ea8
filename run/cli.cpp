// quillmark-cli: the signing run without a window, for scripts and servers.

#include "run/Arguments.h"
#include "run/Extend.h"
#include "run/Folders.h"
#include "platform/Platform.h"
#include "frontend/QsealClientSigner.h"
#include "run/SigningRun.h"
#include "run/Tokens.h"
#include "run/Verify.h"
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

const char* const kUsage =
    "Usage: quillmark-cli sign [options] FILE|FOLDER...\n"
    "       quillmark-cli verify [--json] [--ca FILE]... [--offline] [--require-revocation] FILE|FOLDER...\n"
    "       quillmark-cli extend [-t TARGETDIR] [--tsa URL] [options] FILE|FOLDER...\n"
    "       quillmark-cli tokens\n"
    "\n"
    "sign      signs each PDF given and the PDFs directly in each folder given\n"
    "verify    checks every signature of each PDF given and of the PDFs directly in each folder given\n"
    "extend    renews signed PDFs (by anyone) for the archive: adds the certificates, OCSP answers and\n"
    "          CRLs their signatures and document timestamps still lack, then a new document timestamp;\n"
    "          writes NAME_extended.pdf and never changes the input\n"
    "tokens    lists the cards found, as the workbench shows them\n"
    "\n"
    "Options of sign:\n"
    "  -t, --target-dir DIR   folder for the signed copies (default: each document's folder)\n"
    "  -r, --reason TEXT      reason of the signature\n"
    "  -l, --location TEXT    place of the signature\n"
    "  -a, --advanced         advanced signature with the card's second key (default: qualified)\n"
    "  -s, --slot N           index of the card in the token list (default: 0)\n"
    "  -o, --overwrite        replace existing signed copies (without it the run stops before signing)\n"
    "  -c, --convert          sign a secure copy of each document instead of the document itself: every\n"
    "                         page is rendered into an image, and the copy holds only these images (no\n"
    "                         text layer, scripts, forms, links, annotations or attachments)\n"
    "  -d, --dpi N            resolution of the secure copy's images, 36 to 1200 (default: 180)\n"
    "      --tsa URL          adds an RFC 3161 timestamp from this service to every signature\n"
    "      --tsa-timeout S    seconds to wait for the timestamp service, 1 to 600 (default: 15)\n"
    "      --tsa-ca FILE      CA certificates trusted for the service's certificate, besides CAs.pem\n"
    "      --level LEVEL      B-B, B-T, B-LT or B-LTA (default: B-B, or B-T with --tsa); B-T and above\n"
    "                         need --tsa; B-LT adds the certificates and their OCSP answers or CRLs,\n"
    "                         B-LTA also a document timestamp over everything\n"
    "      --deadline S       seconds a document may take to be read and prepared, 1 to 86400 (default: 120)\n"
    "      --reader-memory MB memory a document's reader may take, 64 to 65536, or 0 for no limit\n"
    "                         (default: 4096)\n"
    "      --readers N        documents read and prepared at once, each by a reader of its own,\n"
    "                         1 to 8 (default: one per processor core)\n"
    "      --sessions N       card sessions that sign at once, 1 to 16 (default: 1); more only for a\n"
    "                         token that signs in parallel, such as a network HSM (one login for all)\n"
    "  -h, --help             shows this text\n"
    "\n"
    "Each document is read by a separate, confined reader process: a document that crashes it,\n"
    "exhausts its memory or misses the deadline fails alone (status -108).\n"
    "Ctrl+C (or SIGTERM) stops the run at once: a document being read is abandoned, a signature\n"
    "already at the card is finished; the documents not reached are not signed and count as failed.\n"
    "\n"
    "Options of verify:\n"
    "      --json             one JSON array with every document and signature\n"
    "      --ca FILE          trusted CA certificates (repeatable; default: the signer's CAs.pem)\n"
    "      --offline          uses only the validation data the documents hold (no OCSP or CRL fetched)\n"
    "      --require-revocation  a certificate whose revocation status is unknown fails the document\n"
    "Each signature is reported with its level (B-B, B-T, B-LT, B-LTA), its revocation status (good,\n"
    "embedded or fetched; revoked; unknown) and whether it can be validated offline.\n"
    "\n"
    "Options of extend:\n"
    "  -t, --target-dir DIR   folder for the extended copies (default: each document's folder)\n"
    "      --tsa URL          service for the new document timestamp (without it: validation data only)\n"
    "      --tsa-timeout S    seconds to wait for the service and for OCSP and CRL answers (default: 15)\n"
    "      --tsa-ca FILE      CA certificates trusted for the service's certificate, besides CAs.pem\n"
    "      --ca FILE          trusted CA certificates (repeatable; default: the signer's CAs.pem)\n"
    "  -o, --overwrite        replace existing extended copies\n"
    "\n"
    "Exit status of sign: 0 all documents signed, 1 a document failed or the run stopped, 2 usage error.\n"
    "Exit status of verify: 0 every signature valid and nothing changed after any of them but signatures,\n"
    "a DSS or what a certification allows, 1 otherwise (or a document without signature, or a revoked\n"
    "certificate), 2 usage error.\n"
    "Exit status of extend: 0 every document extended, 1 otherwise, 2 usage error.\n";

int usageError(const std::string& text) {
    std::fprintf(stderr, "quillmark-cli: %s\n\n%s", text.c_str(), kUsage);
    return 2;
}

volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onStopSignal(int) { stopSignal = 1; }

class CliHost : public run::RunHost {
public:
    explicit CliHost(bool overwrite) : overwrite(overwrite) {}
    bool askOverwrite(const std::string& question) override {
        std::fprintf(stderr, "%s\n", question.c_str());
        if (!overwrite) std::fprintf(stderr, "Nothing signed: existing signed copies would be replaced (use --overwrite).\n");
        return overwrite;
    }
    void showWarning(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void showCardError(const std::string& text) override {
        std::string oneLine = text;
        std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
        std::fprintf(stderr, "%s\n", oneLine.c_str());
    }
    void timestampFailed(const std::string& source, const std::string& why) override {
        std::fprintf(stderr, "%s: no timestamp: %s\n", source.c_str(), why.c_str());
    }
    void documentDone(size_t index, size_t total, const std::string& source, int32_t result) override {
        if (result == 0)
            std::printf("[%zu/%zu] %s: signed\n", index + 1, total, source.c_str());
        else
            std::printf("[%zu/%zu] %s: FAILED (status %d: %s)\n", index + 1, total, source.c_str(), result,
                        run::ResultText(result).c_str());
        std::fflush(stdout);
    }
    bool stopRequested() override {
        if (stopSignal && !told) {
            std::fprintf(stderr, "quillmark-cli: stopped; the remaining documents are not signed\n");
            told = true;
        }
        return stopSignal != 0;
    }

private:
    bool overwrite;
    bool told = false;
};

int signCommand(int argc, char** argv) {
    std::string targetDir, reason, place, tsaUrl, tsaCaFile, levelText;
    bool qualified = true, overwrite = false, secureCopy = false;
    long slot = 0, dpi = 180, tsaTimeout = 15, deadline = 120, readerMemory = 4096, readers = 0, sessions = 1;
    std::vector<std::string> inputs;
    run::Arguments args(argc, argv);
    std::string given;
    for (std::string a; args.next(a);) {
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-t" || a == "--target-dir") {
            if (!args.value(targetDir)) return usageError("missing value of " + a);
        } else if (a == "-r" || a == "--reason") {
            if (!args.value(reason)) return usageError("missing value of " + a);
        } else if (a == "-l" || a == "--location") {
            if (!args.value(place)) return usageError("missing value of " + a);
        } else if (a == "-a" || a == "--advanced") {
            qualified = false;
        } else if (a == "-o" || a == "--overwrite") {
            overwrite = true;
        } else if (a == "-s" || a == "--slot") {
            if (!args.number(slot, 0, 127, given)) return usageError("bad slot index: " + given);
        } else if (a == "-c" || a == "--convert") {
            secureCopy = true;
        } else if (a == "-d" || a == "--dpi") {
            if (!args.number(dpi, 36, 1200, given)) return usageError("bad resolution: " + given);
        } else if (a == "--tsa") {
            if (!args.value(tsaUrl) || tsaUrl.empty()) return usageError("missing value of " + a);
        } else if (a == "--tsa-ca") {
            if (!args.value(tsaCaFile)) return usageError("missing value of " + a);
            if (!fileExists(tsaCaFile)) return usageError("CA file not found: " + tsaCaFile);
        } else if (a == "--level") {
            if (!args.value(levelText)) return usageError("missing value of " + a);
        } else if (a == "--tsa-timeout") {
            if (!args.number(tsaTimeout, 1, 600, given)) return usageError("bad timeout: " + given);
        } else if (a == "--deadline") {
            if (!args.number(deadline, 1, 86400, given)) return usageError("bad deadline: " + given);
        } else if (a == "--reader-memory") {
            if (!args.number(readerMemory, 0, 65536, given) || (readerMemory > 0 && readerMemory < 64))
                return usageError("bad reader memory: " + given);
        } else if (a == "--readers") {
            if (!args.number(readers, 1, 8, given)) return usageError("bad number of readers: " + given);
        } else if (a == "--sessions") {
            if (!args.number(sessions, 1, qseal::cms::SigningContext::kMaxSessions, given))
                return usageError("bad number of sessions: " + given);
        } else if (a == "--") {
            args.rest(inputs);
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return usageError("no documents given");
    run::SignatureLevel level = tsaUrl.empty() ? run::SignatureLevel::BB : run::SignatureLevel::BT;
    if (!levelText.empty() && !run::ParseLevel(levelText, level))
        return usageError("unknown level " + levelText + " (B-B, B-T, B-LT or B-LTA)");
    if (level >= run::SignatureLevel::BT && tsaUrl.empty())
        return usageError(std::string("level ") + run::LevelName(level) + " needs a timestamp service: give --tsa URL");
    if (level == run::SignatureLevel::BB && !tsaUrl.empty())
        return usageError("level B-B takes no timestamp: leave out --tsa, or choose B-T or above");

    std::vector<run::RunDocument> docs;
    for (std::string in : inputs) {
        while (in.size() > 1 && in.back() == '/') in.pop_back();
        if (isDirectory(in)) {
            const std::vector<std::string> found = run::PdfsInFolder(in);
            if (found.empty()) std::fprintf(stderr, "quillmark-cli: %s: no PDF documents in this folder\n", in.c_str());
            for (const std::string& p : found) docs.push_back({p, reason, place, "", ""});
        } else if (run::HasPdfExtension(in)) {
            docs.push_back({in, reason, place, "", ""});
        } else {
            return usageError("not a PDF document or folder: " + in);
        }
    }
    for (run::RunDocument& d : docs) {
        d.targetDir = targetDir.empty() ? folderOf(d.source) : targetDir;
        d.targetName = run::TargetNameFor(fileNameOf(d.source));
    }
    if (docs.empty()) {
        std::printf("0 documents signed, 0 failed\n");
        return 1;
    }

    // The signer name comes from the qualified certificate, whatever kind is chosen.
    qseal::cms::QsealClientSigner cardList;
    std::vector<SlotEntry*> slots;
    cardList.GetSlots(slots);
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
        std::fprintf(stderr, "warning: libpdf2pdf.so cannot be loaded; no document can be converted\n");
    CliHost host(overwrite);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    run::SigningRun runner(host, settings);
    if (!runner.signAll(docs, cert.commonName())) {
        std::printf("0 documents signed, run stopped before signing\n");
        return 1;
    }
    const int failures = runner.failures();
    std::printf("%zu documents signed, %d failed\n", docs.size() - static_cast<size_t>(failures), failures);
    const std::string summary = run::SignSummary(docs.size(), failures, runner.notReached());
    if (!summary.empty()) std::printf("%s\n", summary.c_str());
    return failures == 0 ? 0 : 1;
}

int tokensCommand() {
    qseal::cms::QsealClientSigner signer;
    std::vector<SlotEntry*> slots;
    const std::vector<std::string> entries = run::TokenLabels(signer, slots);
    if (entries.empty()) {
        std::fprintf(stderr, "quillmark-cli: no card found\n");
        return 1;
    }
    for (size_t i = 0; i < entries.size(); ++i) std::printf("%zu: %s\n", i, entries[i].c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("no command given");
    const std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd != "sign" && cmd != "tokens" && cmd != "verify" && cmd != "extend") return usageError("unknown command " + cmd);
    if (cmd == "tokens" && argc > 2) {
        if (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return usageError("tokens takes no arguments");
    }
    Tarvik::run::ConfigureLibraryLog();
    if (cmd == "verify") return run::VerifyCommand(argc - 2, argv + 2, Tarvik::run::ProvideTrustedCAs, kUsage);
    if (cmd == "extend") return run::ExtendCommand(argc - 2, argv + 2, Tarvik::run::ProvideTrustedCAs, kUsage);
    return cmd == "sign" ? signCommand(argc - 2, argv + 2) : tokensCommand();
}
