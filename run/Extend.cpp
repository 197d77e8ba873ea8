#include "run/Extend.h"

#include "cms/Revocation.h"
#include "cms/SignerCheck.h"
#include "cms/Timestamp.h"
#include "run/Arguments.h"
#include "run/CommandLine.h"
#include "run/Folders.h"
#include "run/LongTerm.h"
#include "run/Reader.h"
#include "run/SigningRun.h"
#include "support/Log.h"
#include "support/Format.h"
#include "support/Messages.h"
#include "support/Paths.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tarvik { namespace run {

namespace {

using Der = std::vector<unsigned char>;

struct Options {
    std::string targetDir, tsaUrl, tsaCaFile;
    std::vector<std::string> caFiles, inputs;
    long tsaTimeout = 15, deadline = 120;
    bool overwrite = false;
};

int usageError(const std::string& text, const char*) { return UsageError("extend", text); }

bool contains(const std::vector<Der>& list, const Der& d) { return std::find(list.begin(), list.end(), d) != list.end(); }

class Extender {
public:
    Extender(const Options& o, X509_STORE* store)
        : options(o), store(store), checker(revocationSettings(o)), reader(readerLimits(o)) {
        if (!o.tsaUrl.empty()) {
            std::vector<std::string> cas = o.caFiles;
            if (!o.tsaCaFile.empty()) cas.push_back(o.tsaCaFile);
            tsa = std::make_unique<qseal::cms::TimestampClient>(
                qseal::cms::TimestampSettings{o.tsaUrl, o.tsaTimeout, cas});
        }
    }

    // The service's chain, learnt from one token before the first document, so that its
    // validation data lies under the document timestamp that it makes.
    bool learnService(std::string& why) {
        if (!tsa) return true;
        const Der probe(32, 0);
        Der token;
        if (!tsa->requestDigestToken(probe, token, why)) return false;
        serviceChain = qseal::cms::tokenCertificates(token);
        return !serviceChain.empty();
    }

    // One document: 0 extended, 1 failed; lines for the report.
    int extend(const std::string& source, const std::string& target, std::vector<std::string>& lines) {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (in >= 0) ::close(in);
            lines.push_back(tr("nicht lesbar"));
            return 1;
        }
        const int result = extendOpen(in, target, lines);
        ::close(in);
        return result;
    }

private:
    static qseal::cms::RevocationSettings revocationSettings(const Options& o) {
        qseal::cms::RevocationSettings s;
        s.timeoutSeconds = o.tsaTimeout;
        return s;
    }
    static ReaderLimits readerLimits(const Options& o) {
        ReaderLimits l;
        l.program = DocumentReader::defaultProgram();
        l.deadlineSeconds = static_cast<double>(o.deadline);
        return l;
    }

    int extendOpen(int in, const std::string& target, std::vector<std::string>& lines) {
        const auto never = [] { return false; };
        std::vector<std::string> notes;
        // The first line says what happened, the notes follow.
        auto finish = [&](int result, const std::string& first) {
            lines.push_back(first);
            lines.insert(lines.end(), notes.begin(), notes.end());
            return result;
        };
        qseal::LongTermInventory inventory;
        reader::Answer answer;
        std::string why;
        if (ReadInventory(reader, in, inventory, answer, never, why) != DocumentReader::Answered) {
            return finish(1, fmt(tr("nicht lesbar: %s"), why.c_str()));
        }
        if (answer.status != 0) {
            return finish(1, fmt(tr("Status %d: %s"), answer.status, ResultText(answer.status).c_str()));
        }
        if (inventory.signatures.empty()) {
            return finish(1, tr("keine Signatur und kein Dokumentzeitstempel zum Erneuern"));
        }
        checker.addEmbedded(inventory.ocsps, inventory.crls);
        ValidationCollector collector(checker, store);
        // Every certificate the document carries may help to build a chain.
        std::vector<Der> candidates = inventory.certs, leaves;
        std::vector<std::string> vriKeys;
        for (const qseal::LongTermInventory::Sig& s : inventory.signatures) {
            vriKeys.push_back(s.vriKey);
            const bool documentTimestamp = s.subFilter == "ETSI.RFC3161";
            std::vector<Der> certs = documentTimestamp ? qseal::cms::tokenCertificates(s.contents)
                                                       : qseal::cms::containerCertificates(s.contents);
            if (certs.empty()) {
                notes.push_back(fmt(tr("Hinweis: \xE2\x80\x9E%s\xE2\x80\x9C enth\xC3\xA4lt kein Zertifikat"), s.field.c_str()));
                continue;
            }
            leaves.push_back(certs.front());
            if (!documentTimestamp) {
                const std::vector<Der> service = qseal::cms::tokenCertificates(qseal::cms::timestampTokenOf(s.contents));
                if (!service.empty()) leaves.push_back(service.front());
                certs.insert(certs.end(), service.begin(), service.end());
            }
            for (Der& c : certs)
                if (!contains(candidates, c)) candidates.push_back(std::move(c));
        }
        if (!serviceChain.empty()) {
            leaves.push_back(serviceChain.front());
            for (const Der& c : serviceChain)
                if (!contains(candidates, c)) candidates.push_back(c);
        }
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        std::vector<Der> done;
        for (const Der& leaf : leaves) {
            if (contains(done, leaf)) continue;
            done.push_back(leaf);
            std::string chainWhy;
            if (collector.addChain(leaf, candidates, now, chainWhy) != ValidationCollector::Known)
                notes.push_back(fmt(tr("Hinweis: %s"), chainWhy.c_str()));
        }
        const qseal::DssMaterial material = collector.material(vriKeys);
        size_t newCerts = 0, newOcsps = 0, newCrls = 0;
        for (const Der& d : material.certs) newCerts += contains(inventory.certs, d) ? 0 : 1;
        for (const Der& d : material.ocsps) newOcsps += contains(inventory.ocsps, d) ? 0 : 1;
        for (const Der& d : material.crls) newCrls += contains(inventory.crls, d) ? 0 : 1;

        PreparedCopy copy;
        copy.fd = createBeside(target, copy.temp);
        if (copy.fd < 0) {
            return finish(1, fmt(tr("neben %s kann keine Datei angelegt werden"), target.c_str()));
        }
        const uint32_t gap = tsa ? static_cast<uint32_t>(tsa->reservation()) : 0;
        if (AppendValidation(reader, in, copy.fd, material, gap, answer, never, why) != DocumentReader::Answered) {
            return finish(1, fmt(tr("nicht lesbar: %s"), why.c_str()));
        }
        if (answer.status != 0) {
            return finish(1, fmt(tr("Status %d: %s"), answer.status, ResultText(answer.status).c_str()));
        }
        if (tsa) {
            Der token;
            if (answer.digest.size() != 32 || answer.gapDigits <= 0 || answer.contentsOffset < 0 ||
                answer.contentsOffset > answer.size - answer.gapDigits - 2) {
                return finish(1, tr("die Antwort des Leseprozesses passt nicht"));
            }
            if (!tsa->requestDigestToken(Der(answer.digest.begin(), answer.digest.end()), token, why)) {
                return finish(1, fmt(tr("kein Dokumentzeitstempel: %s"), why.c_str()));
            }
            if (FillGap(copy.fd, answer.contentsOffset, answer.gapDigits, qseal::cms::Signature(token).toHex()) !=
                GapFill::Filled) {
                return finish(1, tr("der Dokumentzeitstempel passt nicht in seinen Platz"));
            }
        }
        if (const int err = commitBeside(copy.fd, copy.temp, target); err != 0) {
            return finish(1, fmt(tr("nicht schreibbar: %s"), std::strerror(err)));
        }
        copy.temp.clear();
        const std::string certs = fmt(trn("%zu Zertifikat", "%zu Zertifikate", newCerts), newCerts);
        const std::string ocsps = fmt(trn("%zu OCSP-Antwort", "%zu OCSP-Antworten", newOcsps), newOcsps);
        const std::string crls = fmt(trn("%zu Sperrliste", "%zu Sperrlisten", newCrls), newCrls);
        return finish(0, fmt(tsa ? tr("erg\xC3\xA4nzt: %s, %s, %s, ein Dokumentzeitstempel") : tr("erg\xC3\xA4nzt: %s, %s, %s"),
                             certs.c_str(), ocsps.c_str(), crls.c_str()));
    }

    // The copy beside its target until it is complete; removed when it never is.
    struct PreparedCopy {
        int fd = -1;
        std::string temp;
        ~PreparedCopy() {
            if (fd >= 0) ::close(fd);
            if (!temp.empty()) ::unlink(temp.c_str());
        }
    };

    const Options& options;
    X509_STORE* store;
    qseal::cms::RevocationChecker checker;
    DocumentReader reader;
    std::unique_ptr<qseal::cms::TimestampClient> tsa;
    std::vector<Der> serviceChain;
};

} // namespace

std::string ExtendedNameFor(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return fileName + "_extended";
    return fileName.substr(0, dot) + "_extended." + fileName.substr(dot + 1);
}

int ExtendCommand(int argc, char** argv, const std::function<std::string()>& defaultCaFile, const char* usage) {
    Options o;
    Arguments args(argc, argv);
    std::string given;
    for (std::string a; args.next(a);) {
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "-t" || a == "--target-dir") {
            if (!args.value(o.targetDir)) return usageError(fmt(tr("%s braucht einen Wert"), a.c_str()), usage);
        } else if (a == "--tsa") {
            if (!args.value(o.tsaUrl) || o.tsaUrl.empty()) return usageError(fmt(tr("%s braucht einen Wert"), a.c_str()), usage);
        } else if (a == "--tsa-ca" || a == "--ca") {
            std::string file;
            if (!args.value(file)) return usageError(fmt(tr("%s braucht einen Wert"), a.c_str()), usage);
            if (!fileExists(file)) return usageError(fmt(tr("CA-Datei nicht gefunden: %s"), file.c_str()), usage);
            if (a == "--ca") o.caFiles.push_back(file);
            else o.tsaCaFile = file;
        } else if (a == "--tsa-timeout") {
            if (!NumberOption(args, "extend", a, 1, 600, o.tsaTimeout)) return kUsageStatus;
        } else if (a == "--deadline") {
            if (!NumberOption(args, "extend", a, 1, 86400, o.deadline)) return kUsageStatus;
        } else if (a == "-o" || a == "--overwrite") {
            o.overwrite = true;
        } else if (a == "--") {
            args.rest(o.inputs);
        } else if (!a.empty() && a[0] == '-') {
            return usageError(fmt(tr("unbekannte Option %s"), a.c_str()), usage);
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.inputs.empty()) return usageError(tr("keine Dokumente angegeben"), usage);
    std::vector<std::string> docs;
    if (!CollectDocuments(o.inputs, FolderListing(), docs)) return kUsageStatus;
    if (!o.targetDir.empty() && !isDirectory(o.targetDir) && !createDirectories(o.targetDir)) {
        std::fprintf(stderr, tr("quillmark-cli: der Ordner %s kann nicht angelegt werden; nichts erneuert\n"), o.targetDir.c_str());
        return 1;
    }
    if (o.caFiles.empty()) o.caFiles.push_back(defaultCaFile());
    std::vector<std::string> storeFiles = o.caFiles;
    if (!o.tsaCaFile.empty()) storeFiles.push_back(o.tsaCaFile);
    std::string why;
    X509_STORE* store = qseal::cms::loadCaStore(storeFiles, why);
    if (!store) {
        std::fprintf(stderr, "quillmark-cli: %s\n", why.c_str());
        return 2;
    }
    int failed = 0;
    {
        Extender extender(o, store);
        if (o.tsaUrl.empty())
            std::fputs(tr("quillmark-cli: ohne --tsa: nur Validierungsdaten, kein neuer Dokumentzeitstempel\n"), stderr);
        if (!extender.learnService(why)) {
            std::fprintf(stderr, tr("quillmark-cli: %s\nEs wurde nichts erneuert.\n"), why.c_str());
            X509_STORE_free(store);
            return 1;
        }
        for (size_t i = 0; i < docs.size(); ++i) {
            const std::string& source = docs[i];
            const std::string target =
                (o.targetDir.empty() ? folderOf(source) : o.targetDir) + "/" + ExtendedNameFor(fileNameOf(source));
            std::vector<std::string> lines;
            int result = 1;
            if (sameFileKey(target) == sameFileKey(source))
                lines.push_back(tr("die erneuerte Kopie w\xC3\xBCrde das Dokument selbst ersetzen"));
            else if (fileExists(target) && !o.overwrite)
                lines.push_back(fmt(tr("%s besteht schon (--overwrite ersetzt es)"), target.c_str()));
            else
                result = extender.extend(source, target, lines);
            if (result == 0)
                std::printf(tr("[%zu/%zu] %s: erneuert -> %s: %s\n"), i + 1, docs.size(), source.c_str(), target.c_str(),
                            lines.front().c_str());
            else
                std::printf(tr("[%zu/%zu] %s: nicht erneuert: %s\n"), i + 1, docs.size(), source.c_str(),
                            lines.empty() ? "?" : lines.front().c_str());
            for (size_t k = 1; k < lines.size(); ++k) std::printf("    %s\n", lines[k].c_str());
            // Each line as its document is done, for whoever watches the run.
            std::fflush(stdout);
            failed += result;
        }
    }
    X509_STORE_free(store);
    std::printf(trn("%zu von %zu Dokument erneuert\n", "%zu von %zu Dokumenten erneuert\n", docs.size()),
                docs.size() - static_cast<size_t>(failed), docs.size());
    return failed == 0 ? 0 : 1;
}

}} // namespace Tarvik::run
