#include "run/SigningRun.h"

#include "cms/Revocation.h"
#include "cms/Timestamp.h"
#include "frontend/LibQsealPdf.h"
#include "frontend/SigningContext.h"
#include "pdf/PdfStatus.h"
#include "pdf/PdfText.h"
#include "pdf/PdfTools.h"
#include "platform/Platform.h"
#include "run/Folders.h"
#include "run/Workers.h"
#include "support/Format.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/Paths.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <shared_mutex>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik { namespace run {

namespace {

std::string tempFolder() {
    std::string dir = platform::getEnv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// A reader's own account of its work, into the run's log.
void replayLog(const std::string& lines) {
    size_t from = 0;
    while (from < lines.size()) {
        size_t to = lines.find('\n', from);
        if (to == std::string::npos) to = lines.size();
        if (to > from) theLog << (lines[from] == 'M' ? logMessage : logError) << lines.substr(from + 1, to - from - 1) << logEnd;
        from = to + 1;
    }
}

// A regular file that can be opened for reading.
bool isReadableFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

} // namespace

std::string TargetNameFor(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return fileName + "_signed";
    return fileName.substr(0, dot) + "_signed." + fileName.substr(dot + 1);
}

bool HasPdfExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "pdf";
}

struct SigningRun::LongTermRun {
    X509_STORE* store = nullptr;
    std::unique_ptr<qseal::cms::RevocationChecker> checker;
    std::unique_ptr<ValidationCollector> collector;
    bool signerChainKnown = false, serviceChainKnown = false;
    int32_t refusal = 0;  // every document fails with it: the card's chain is revoked or unknown
    ~LongTermRun() { X509_STORE_free(store); }
};

class SigningRun::ServiceBreaker {
public:
    // Empty while the service may be asked; otherwise why it is not.
    std::string refusal() const {
        std::lock_guard<std::mutex> g(lock);
        return tripped;
    }
    // The outcome of one request to the service at url (requests may overlap).
    void record(const std::string& url, bool ok, const std::string& why) {
        std::lock_guard<std::mutex> g(lock);
        if (!tripped.empty()) return;
        if (ok) {
            failuresInRow = 0;
            return;
        }
        if (++failuresInRow < kFailuresInRow) return;
        tripped = fmt(tr("Der Zeitstempeldienst %s lieferte zweimal nacheinander keinen g\xC3\xBCltigen Zeitstempel (%s); "
                         "er wird in diesem Lauf nicht mehr gefragt."),
                      url.c_str(), why.c_str());
    }

private:
    static constexpr int kFailuresInRow = 2;
    mutable std::mutex lock;
    int failuresInRow = 0;
    std::string tripped;
};

SigningRun::SigningRun(RunHost& h, RunSettings s) : host(h), settings(std::move(s)) {}
SigningRun::~SigningRun() = default;

SignatureLevel SigningRun::effectiveLevel() const {
    if (settings.tsaUrl.empty()) return SignatureLevel::BB;
    return settings.level < SignatureLevel::BT ? SignatureLevel::BT : settings.level;
}

namespace {

int32_t collectorStatus(ValidationCollector::Outcome o) {
    return o == ValidationCollector::Known ? 0 : o == ValidationCollector::Revoked ? kRevoked : kRevocationUnknown;
}

} // namespace

int32_t SigningRun::startLongTerm() {
    longTerm = std::make_unique<LongTermRun>();
    LongTermRun& lt = *longTerm;
    std::vector<std::string> files = {settings.caFile};
    if (!settings.tsaCaFile.empty()) files.push_back(settings.tsaCaFile);
    std::string why;
    lt.store = qseal::cms::loadCaStore(files, why);
    if (!lt.store) lt.store = X509_STORE_new();
    qseal::cms::RevocationSettings revocation;
    revocation.timeoutSeconds = settings.tsaTimeoutSeconds;
    lt.checker = std::make_unique<qseal::cms::RevocationChecker>(revocation);
    lt.collector = std::make_unique<ValidationCollector>(*lt.checker, lt.store);
    const std::vector<std::vector<unsigned char>> card = cardContext().certificates();
    if (card.empty()) return 0;  // no card yet: its chain is gathered with its first signature
    why.clear();
    lt.refusal = collectorStatus(lt.collector->addChain(card.front(), card, static_cast<int64_t>(std::time(nullptr)), why));
    lt.signerChainKnown = lt.refusal == 0;
    if (lt.refusal != 0) {
        theLog << logError << "Quillmark: No signature at level " << LevelName(effectiveLevel()) << ": " << why << logEnd;
        host.showWarning(fmt(tr("Signaturstufe %s nicht m\xC3\xB6glich: %s.\n%s\nEs wird kein Dokument signiert."),
                             LevelName(effectiveLevel()), ResultText(lt.refusal).c_str(), why.c_str()));
    }
    return lt.refusal;
}

int32_t SigningRun::gatherServiceChain(const qseal::cms::Signature& signature) {
    LongTermRun& lt = *longTerm;
    if (!lt.signerChainKnown) {
        // The card came after the run started.
        const std::vector<std::vector<unsigned char>> card = cardContext().certificates();
        std::string why = tr("das Zertifikat der Karte ist nicht bekannt");
        const int32_t status =
            card.empty() ? kRevocationUnknown
                         : collectorStatus(lt.collector->addChain(card.front(), card,
                                                                  static_cast<int64_t>(std::time(nullptr)), why));
        if (status != 0) {
            theLog << logError << "Quillmark: Card: " << why << logEnd;
            lt.refusal = status;
            return status;
        }
        lt.signerChainKnown = true;
    }
    if (lt.serviceChainKnown) return 0;
    const std::vector<std::vector<unsigned char>> service =
        qseal::cms::tokenCertificates(qseal::cms::timestampTokenOf(signature.getBytes()));
    std::string why = tr("der Zeitstempel enth\xC3\xA4lt kein Zertifikat");
    const int32_t status =
        service.empty() ? kRevocationUnknown
                        : collectorStatus(lt.collector->addChain(service.front(), service,
                                                                 static_cast<int64_t>(std::time(nullptr)), why));
    if (status != 0) theLog << logError << "Quillmark: Timestamp service: " << why << logEnd;
    lt.serviceChainKnown = status == 0;
    return status;
}

int32_t SigningRun::completeLongTerm(ReaderPool& readers, PreparedFile& file, const qseal::DssMaterial& material,
                                     bool documentTimestamp, uint32_t gap, const qseal::cms::TimestampSettings& tsa,
                                     const std::function<bool()>& halted, ServiceBreaker& breaker) {
    std::unique_ptr<DocumentReader> r = readers.take();
    reader::Answer answer;
    std::string why;
    // The local step is finished after a stop too; only the service is not asked then.
    const DocumentReader::Outcome outcome = AppendValidation(*r, file.fd, file.fd, material, documentTimestamp ? gap : 0,
                                                             answer, [] { return false; }, why);
    readers.giveBack(std::move(r));
    if (outcome == DocumentReader::Stopped) return kNotReached;
    if (outcome == DocumentReader::Failed) {
        theLog << logError << "qsealPdf: " << file.temp << ": " << why << logEnd;
        return kReaderFailed;
    }
    replayLog(answer.log);
    if (answer.status != 0) {
        theLog << logError << "qsealPdf: Adding the validation data failed: " << answer.status << logEnd;
        return answer.status <= -1000 ? kLongTermFailed : answer.status;
    }
    if (!documentTimestamp) return 0;
    if (answer.digest.size() != 32 || answer.contentsOffset < 0 || answer.gapDigits <= 0 ||
        answer.contentsOffset > answer.size - answer.gapDigits - 2) {
        theLog << logError << "qsealPdf: the document reader's answer does not fit" << logEnd;
        return kReaderFailed;
    }
    // After a stop no request is begun: the copy would lack what was asked for.
    if (halted()) return kNotReached;
    if (const std::string refused = breaker.refusal(); !refused.empty()) {
        theLog << logError << "qsealPdf: No document timestamp: the service failed before" << logEnd;
        return kTimestampFailed;
    }
    qseal::cms::TimestampClient client(tsa);
    Tarvik::Bytes token;
    const bool stamped = client.requestDigestToken(Tarvik::Bytes(answer.digest.begin(), answer.digest.end()), token, why);
    breaker.record(tsa.url, stamped, why);
    if (!stamped) {
        theLog << logError << "qsealPdf: No document timestamp: " << why << logEnd;
        return kTimestampFailed;
    }
    const GapFill filled = FillGap(file.fd, answer.contentsOffset, answer.gapDigits, qseal::cms::Signature(token).toHex());
    if (filled == GapFill::NotEmpty) return kEmbedFailed;
    return filled == GapFill::Filled ? 0 : kWriteFailed;
}

bool SigningRun::checkForOverwrites(const std::vector<RunDocument>& docs) {
    targets_.clear();
    std::vector<std::string> existing;
    for (const RunDocument& d : docs) {
        if (!isDirectory(d.targetDir) && ::mkdir(d.targetDir.c_str(), 0777) != 0) {
            host.showWarning(fmt(tr("Verzeichnis %s konnte nicht erstellt werden"), d.targetDir.c_str()));
            return false;
        }
        if (!HasPdfExtension(d.source)) return false;
        const std::string target = joinPath(d.targetDir, d.targetName);
        targets_.push_back(target);
        if (fileExists(target) && std::find(existing.begin(), existing.end(), target) == existing.end())
            existing.push_back(target);
    }
    // Two documents must never write the same signed copy: one would silently replace the other.
    std::map<std::string, std::vector<size_t>> byTarget;
    for (size_t i = 0; i < docs.size(); ++i) byTarget[sameFileKey(targets_[i])].push_back(i);
    std::string clashes;
    for (const auto& t : byTarget) {
        if (t.second.size() < 2) continue;
        clashes += targets_[t.second[0]] + ":\n";
        for (size_t i : t.second) clashes += "    " + docs[i].source + "\n";
    }
    if (!clashes.empty()) {
        host.showWarning(fmt(tr("Mehrere Dokumente w\xC3\xBC" "rden dieselbe signierte Datei schreiben:\n%s"
                                "\nBitte benennen Sie die Dokumente um oder w\xC3\xA4hlen Sie getrennte Zielverzeichnisse. "
                                "Es wurde nichts signiert."),
                             clashes.c_str()));
        return false;
    }
    if (existing.empty()) return true;

    std::string question = tr("Folgende Dateie(n) existieren bereits:\n");
    for (const std::string& e : existing) question += e + "\n";
    question += tr("\nSollen alle \xC3\xBC" "berschrieben werden ?");
    // Each old copy is replaced only when its new copy is complete (written aside, then
    // renamed over it): where signing fails, the old copy stays.
    return host.askOverwrite(question);
}

void SigningRun::fillStuff(const std::vector<RunDocument>& docs) {
    paths_.clear();
    reasons_.clear();
    places_.clear();
    results_.clear();
    for (size_t i = 0; i < docs.size(); ++i) {
        results_.push_back(0);
        paths_.push_back(docs[i].source);
        host.activity("Doc[" + std::to_string(i) + "]=" + docs[i].source);
        reasons_.push_back(docs[i].reason);
        places_.push_back(docs[i].place);
    }
}

SigningRun::PreparedFile& SigningRun::PreparedFile::operator=(PreparedFile&& o) noexcept {
    if (this != &o) {
        this->~PreparedFile();
        fd = o.fd;
        temp = std::move(o.temp);
        gapDigits = o.gapDigits;
        signedContents = std::move(o.signedContents);
        o.fd = -1;
    }
    return *this;
}

// A prepared copy that was never renamed into place leaves nothing behind.
SigningRun::PreparedFile::~PreparedFile() {
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    fd = -1;
    temp.clear();
}

SigningRun::PrepareJob SigningRun::prepareJob(const std::string& source, const std::string& place,
                                              const std::string& reason, const std::string& target,
                                              const std::string& signerName) {
    PrepareJob job{source, place, reason, target, signerName, settings, 0};
    size_t reserve = cardContext().containerReserve();
    if (reserve > 0) reserve += timestampReservation();
    job.signatureSize = static_cast<int32_t>(reserve);
    return job;
}

ReaderPool& SigningRun::readerPool(bool convert) {
    std::unique_ptr<ReaderPool>& pool = convert ? converters : readers;
    if (!pool) {
        ReaderLimits limits;
        limits.program = settings.readerProgram.empty() ? DocumentReader::defaultProgram() : settings.readerProgram;
        limits.deadlineSeconds = settings.deadlineSeconds;
        limits.memoryBytes = settings.readerMemoryMB << 20;
        limits.convert = convert;
        pool = std::make_unique<ReaderPool>(std::move(limits));
    }
    return *pool;
}

int32_t SigningRun::prepareDocument(const PrepareJob& job, ReaderPool& readerPool, ReaderPool& converterPool,
                                    HashResult& hash, PreparedFile& file, const std::function<bool()>& stopNow) {
    const RunSettings& settings = job.settings;
    const std::string& source = job.source;
    const std::string& target = job.target;
    const bool qualified = settings.qualified;
    // A document that vanished or became unreadable since it was listed is not a PDF error.
    std::string input = source;
    std::string converted;
    if (settings.convert && settings.converter) {
        if (!isReadableFile(source)) {
            theLog << logError << "qsealPdf: Cannot read document " << source << logEnd;
            return kSourceUnreadable;
        }
        converted = settings.converter(source, settings.dpi);
        if (converted.empty()) {
            theLog << logError << "qsealPdf: Conversion failed for " << source << logEnd;
            return kConvertFailed;
        }
        input = converted;
    }
    // Only a descriptor reaches the reader; a temporary secure copy goes once it is open.
    int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (!converted.empty() && std::remove(converted.c_str()) != 0)
        theLog << logError << "qsealPdf: Error deleting temporary file " << converted << logEnd;
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) ::close(in);
        theLog << logError << "qsealPdf: " << (converted.empty() ? "Cannot read document " : "Conversion failed for ")
               << source << logEnd;
        return converted.empty() ? kSourceUnreadable : kConvertFailed;
    }
    if (settings.convert && !settings.converter) {
        // The secure copy is made by a renderer process of its own, in a folder of this
        // document's alone, and taken from there as a descriptor.
        std::string dir = tempFolder() + "/quillmark-XXXXXX";
        const bool made = ::mkdtemp(dir.data()) != nullptr;
        reader::Request convert;
        convert.op = reader::kConvert;
        convert.dpi = static_cast<uint32_t>(settings.dpi);
        convert.output = dir + "/copy.pdf";
        reader::Answer answer;
        std::string why = made ? "" : tr("kein tempor\xC3\xA4res Verzeichnis");
        DocumentReader::Outcome outcome = DocumentReader::Failed;
        if (made) {
            std::unique_ptr<DocumentReader> r = converterPool.take();
            outcome = r->ask(convert, {in}, answer, stopNow, why);
            converterPool.giveBack(std::move(r));
        }
        ::close(in);
        replayLog(answer.log);
        in = outcome == DocumentReader::Answered && answer.status == 0
                 ? ::open(convert.output.c_str(), O_RDONLY | O_CLOEXEC)
                 : -1;
        if (made) {
            ::unlink(convert.output.c_str());
            ::rmdir(dir.c_str());
        }
        if (outcome == DocumentReader::Stopped) return kNotReached;
        if (in < 0) {
            theLog << logError << "qsealPdf: Conversion failed for " << source
                   << (why.empty() ? std::string() : ": " + why) << logEnd;
            return kConvertFailed;
        }
    }
    file.fd = createBeside(target, file.temp);
    if (file.fd < 0) {
        ::close(in);
        theLog << logError << "qsealPdf: Cannot create a file beside " << target << logEnd;
        return kWriteFailed;
    }

    reader::Request request;
    request.options.hashSelector = kHashSelectorSha256;
    request.options.qualified = qualified;
    request.options.signatureSize = job.signatureSize;
    // Texts as typed (UTF-8) become PDF text strings that every viewer shows as typed.
    request.request.location = qseal::pdfTextString(job.place);
    request.request.reason = qseal::pdfTextString(job.reason);
    request.request.signerName = qseal::pdfTextString(job.signerName);

    reader::Answer answer;
    std::string why;
    std::unique_ptr<DocumentReader> r = readerPool.take();
    const DocumentReader::Outcome outcome = r->ask(request, {in, file.fd}, answer, stopNow, why);
    readerPool.giveBack(std::move(r));
    ::close(in);
    if (outcome == DocumentReader::Stopped) return kNotReached;
    if (outcome == DocumentReader::Failed) {
        theLog << logError << "qsealPdf: " << source << ": " << why << logEnd;
        return kReaderFailed;
    }
    replayLog(answer.log);
    if (answer.status == reader::kReadFailed) return kSourceUnreadable;
    if (answer.status == reader::kWriteFailed) return kWriteFailed;
    if (answer.status != 0) {
        theLog << logError << "qsealPdf: Prepare document returned with error: " << answer.status << logEnd;
        return answer.status <= -1000 ? kReaderFailed : answer.status;
    }
    if (answer.digest.size() != 32 || answer.contentsOffset < 0 || answer.gapDigits <= 0 ||
        answer.contentsOffset > answer.size - answer.gapDigits - 2) {
        theLog << logError << "qsealPdf: " << source << ": the document reader's answer does not fit" << logEnd;
        return kReaderFailed;
    }
    hash.digest.assign(answer.digest.begin(), answer.digest.end());
    hash.hashCode = answer.hashCode;
    hash.contentsOffset = answer.contentsOffset;
    file.gapDigits = answer.gapDigits;

    theLog << logMessage << "qsealPdf: Start signing " << source << logEnd;
    theLog << logMessage << "qsealPdf: " << std::string(40, '=') << logEnd;
    return 0;
}

int32_t SigningRun::cardOutcome(const std::string& source, const qseal::cms::Signature& signature, bool loginRefused) {
    if (signature.empty() && loginRefused) {
        theLog << logError << "qsealPdf: The card refused the login for " << source << logEnd;
        return kLoginRefused;
    }
    if (signature.empty()) {
        theLog << logError << "qsealPdf: Sign document returned with error: " << 0 << logEnd;
        host.showCardError(tr("Die Signatur war nicht erfolgreich!\nFehler im Kartenzugriff."));
        return kCardFailed;
    }
    return 0;
}

int32_t SigningRun::placeSignature(const std::string& source, const HashResult& hash,
                                   const qseal::cms::Signature& signature, PreparedFile& file) {
    if (longTerm && effectiveLevel() >= SignatureLevel::BLT) {
        if (const int32_t status = gatherServiceChain(signature); status != 0) return status;
    }
    // The gap as the reader left it ("<", zeros, ">"), then the signature's digits into it.
    const std::string hex = signature.toHex();
    const GapFill filled = FillGap(file.fd, hash.contentsOffset, file.gapDigits, hex);
    if (filled == GapFill::NotEmpty) {
        theLog << logError << "qsealPdf: Embedding the signature failed for " << source << logEnd;
        return kEmbedFailed;
    }
    if (filled == GapFill::WriteFailed) {
        theLog << logError << "qsealPdf: Writing the signature failed for " << source << logEnd;
        return kWriteFailed;
    }
    file.signedContents = signature.getBytes();
    file.signedContents.resize(static_cast<size_t>(file.gapDigits / 2), 0);
    return 0;
}

int32_t SigningRun::writeDocument(const std::string& target, PreparedFile& file) {
    if (commitBeside(file.fd, file.temp, target) != 0) return kWriteFailed;
    file.temp.clear();  // it is the signed copy now
    return 0;
}

int32_t SigningRun::SignSinglePDF(const std::string& source, const std::string& place, const std::string& reason,
                                  const std::string& target, const std::string& signerName) {
    // The batch's way, so that every step and level applies to one document as to many.
    if (!signAll({RunDocument{source, reason, place, folderOf(target), fileNameOf(target)}}, signerName)) return kNotReached;
    return results_.front();
}

qseal::cms::SigningContext& SigningRun::cardContext() {
    // One per run and kind of signature: the card, key, certificate and chain are looked up once.
    if (!context || contextQualified != settings.qualified) {
        // The card listed before the run serves its first context only.
        context = std::make_unique<qseal::cms::SigningContext>(settings.slot, settings.qualified, settings.sessions,
                                                               context ? nullptr : settings.listedCard);
        contextQualified = settings.qualified;
        context->loadTrustStore(settings.caFile);
        context->open();
    }
    return *context;
}

qseal::cms::TimestampClient* SigningRun::timestampClient() {
    if (settings.tsaUrl.empty()) return nullptr;
    // The window may change the service between documents; the client (and what it learnt
    // about the service's tokens) lasts as long as the service stays the same.
    qseal::cms::TimestampSettings wanted{settings.tsaUrl, settings.tsaTimeoutSeconds, {settings.caFile, settings.tsaCaFile}};
    if (!timestamps || !(timestamps->settings() == wanted))
        timestamps = std::make_unique<qseal::cms::TimestampClient>(std::move(wanted));
    return timestamps.get();
}

size_t SigningRun::timestampReservation() {
    qseal::cms::TimestampClient* tsa = timestampClient();
    return tsa ? tsa->reservation() : 0;
}

int SigningRun::ProcessResults() {
    failures_ = 0;
    for (size_t i = 0; i < results_.size(); ++i) {
        const int32_t r = results_[i];
        if (r == 0) {
            theLog << logDebug << "Quillmark: Signing document " << i << ", return code " << r << logEnd;
            continue;
        }
        ++failures_;
        if (r == kNotReached) {
            // Nothing was written for it, so there is nothing to delete.
            theLog << logError << "Quillmark: Document " << i << " not reached, return code " << r << logEnd;
            continue;
        }
        theLog << logError << "Quillmark: Error signing document " << i << ", return code " << r << " ("
               << ResultText(r) << ")" << logEnd;
        // A signed copy takes its name only when complete, so a failed document wrote
        // nothing there: what stands under its name is an older copy, and it stays.
        if (fileExists(targets_[i]))
            theLog << logMessage << "Quillmark: Kept the existing " << targets_[i] << logEnd;
    }
    return failures_;
}

namespace {

// Documents in the run's hands at once (prepared, at the card, being written, or done
// and waiting to be reported in order): their prepared copies lie on disk, so memory
// stays small whatever their size, and a stop takes effect soon. Each further card
// session adds its own documents.
constexpr size_t kMaxInFlight = 8;
// Documents handed to the card at once, per session: it goes on to the next without waiting for the run.
constexpr size_t kCardQueue = 2;
// Copies written at once: each waits for its own flush to disk, and the disk takes
// several flushes at a time about as fast as one.
constexpr size_t kWriters = 4;
// Timestamp requests under way at once: a slow service is asked for several documents
// together, and a silent one costs about one time-out, not one per document.
constexpr size_t kStampsAtOnce = 4;

std::future<int32_t> knownResult(int32_t result) {
    std::promise<int32_t> p;
    p.set_value(result);
    return p.get_future();
}

template <typename T>
bool isReady(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Rung by everything the run waits for (a reader, the card, a writer, a service), so
// that the run goes on at once; shared with requests that may outlive the run.
struct Progress {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t events = 0;
    void ring() {
        {
            std::lock_guard<std::mutex> g(lock);
            ++events;
        }
        changed.notify_all();
    }
    uint64_t seen() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    // Until something happened since `since`, or the slice is over.
    void waitPast(uint64_t since, std::chrono::milliseconds slice) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, slice, [&] { return events != since; });
    }
};

// One timestamp request, on a thread of its own: an abandoned request's answer is
// dropped, so a stop need not wait out the service's time-out.
struct StampRequest {
    qseal::cms::TimestampClient client;
    qseal::cms::Signature signature;
    std::string why;
    bool ok = false;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    StampRequest(const qseal::cms::TimestampClient& c, qseal::cms::Signature s) : client(c), signature(std::move(s)) {}
};

std::string secondsSince(std::chrono::steady_clock::time_point began) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return text;
}

} // namespace

// While the card signs one document, the run prepares the next ones and writes the ones
// before, so a batch goes at the card's pace. Documents are reported in their order; a
// stop lets the document at the card finish and sends no further one.
class SigningRun::Batch {
public:
    Batch(SigningRun& owner, const std::string& signerName);
    // Every document prepared, signed, written and reported, or not reached.
    void run();

private:
    struct InFlight {  // in document order, from preparing to reporting
        size_t index;
        std::future<int32_t> result;
    };
    // Documents are read and prepared on several threads, each by a reader of its own, and
    // go to the card in their order.
    struct Prepared {
        int32_t status = 0;
        HashResult hash;
        PreparedFile file;
    };
    struct Preparing {
        size_t index;
        std::future<Prepared> done;
        std::promise<int32_t> result;
    };
    struct CardAnswer {
        qseal::cms::Signature signature;
        bool loginRefused;  // read on the card's thread: the card's state is its alone meanwhile
        bool cardChanged = false;  // another card (certificate) was found in the reader
    };
    struct AtCard {
        size_t index;
        HashResult hash;
        PreparedFile file;
        std::future<std::optional<CardAnswer>> answer;  // none: not taken up (stopped)
        std::promise<int32_t> result;
    };
    struct Stamping {  // signed by the card, waiting for the service's token
        size_t index;
        HashResult hash;
        PreparedFile file;
        std::shared_ptr<StampRequest> request;
        std::promise<int32_t> result;
    };

    void stop();
    void report(size_t index, int32_t result);
    bool settleOldest();
    bool readyForCard() const;
    bool replacedByUnreported(size_t index) const;
    bool startNext();
    void prepareNext();
    void toCard();
    void takeAnswer();
    void takeReadyAnswers();
    void startStamp(AtCard&& c, qseal::cms::Signature signature);
    void takeReadyStamps();
    void abandonStamps();
    void toWriters(size_t index, PreparedFile&& file, std::promise<int32_t>&& result);
    void timestampRefused(size_t index, std::promise<int32_t>& result);
    void waitForProgress(uint64_t since);

    SigningRun& owner;
    RunHost& host;
    const std::string& signerName;
    const size_t n;
    std::deque<InFlight> inFlight;
    std::deque<Preparing> preparing;
    std::deque<AtCard> atCard;
    std::deque<Stamping> stamping;
    size_t toPrepare = 0;
    bool settingsRead = false;
    bool stopped = false;
    // Seen by the card threads before each document: after a stop, nothing more is signed.
    std::atomic<bool> halt{false};
    // One card thread per session; each further session has documents of its own in hand.
    const size_t sessions, cardQueue, preparerCount, maxPreparing, maxInFlight;
    // The card's threads look at halt in document order, so a stop never leaves out a
    // document before one that is signed; a refused login is reported once.
    std::mutex turnLock;
    std::condition_variable turnTaken;
    size_t cardJobs = 0, turn = 0;
    std::atomic<bool> refusalTaken{false}, changeTaken{false};
    // Earlier documents whose signed copy takes the name of a later document, by the later one.
    std::map<std::string, size_t> writtenBy;
    const std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    // The timestamp service of this run; once it failed twice in a row, the rest fails at once.
    const std::shared_ptr<ServiceBreaker> breaker = std::make_shared<ServiceBreaker>();
    bool breakerTold = false;
    bool freshnessTold = false;  // a document failed for want of validation data newer than its timestamp
    // Last, so that their threads end before anything they use.
    Workers card, writers, preparers;
};

SigningRun::Batch::Batch(SigningRun& r, const std::string& signer)
    : owner(r), host(r.host), signerName(signer), n(r.paths_.size()),
      sessions(static_cast<size_t>(std::clamp(r.settings.sessions, 1, qseal::cms::SigningContext::kMaxSessions))),
      cardQueue(kCardQueue * sessions),
      preparerCount(r.settings.readers > 0
                        ? static_cast<size_t>(r.settings.readers)
                        : std::max<size_t>(1, std::min<size_t>(kMaxInFlight, std::thread::hardware_concurrency()))),
      // Besides what is being read, one prepared document waits for each session.
      maxPreparing(preparerCount + sessions - 1),
      maxInFlight(kMaxInFlight + (cardQueue - kCardQueue) + (sessions - 1) + (r.settings.tsaUrl.empty() ? 0 : kStampsAtOnce)),
      card(sessions, [p = progress] { p->ring(); }), writers(kWriters, [p = progress] { p->ring(); }),
      preparers(preparerCount, [p = progress] { p->ring(); }) {
    for (size_t i = 0; i < n; ++i) writtenBy.emplace(sameFileKey(owner.targets_[i]), i);
}

// Each round reports what is done (in document order), hands the card's answers to the
// services and writers and prepared documents to the card, then begins the next
// document or waits for any of them.
void SigningRun::Batch::run() {
    for (;;) {
        const uint64_t since = progress->seen();
        while (settleOldest()) {
        }
        takeReadyStamps();
        takeReadyAnswers();
        if (stopped) abandonStamps();
        while (readyForCard()) toCard();
        if (startNext()) continue;
        if (inFlight.empty()) break;
        waitForProgress(since);
    }
}

void SigningRun::Batch::stop() {
    stopped = true;
    halt = true;
}

void SigningRun::Batch::report(size_t index, int32_t result) {
    if (result == kWriteFailed)
        theLog << logError << "qsealPdf: Error writing signed document " << owner.targets_[index] << logEnd;
    owner.results_[index] = result;
    host.documentDone(index, n, owner.paths_[index], result);
    if (host.stopRequested()) stop();
    if (result == kLoginRefused) {
        // Every further try would cost one of the card's few PIN retries.
        host.showWarning(tr("Die Karte hat die Anmeldung abgelehnt (falsche oder gesperrte PIN, oder die Eingabe "
                            "wurde abgebrochen).\nDer Lauf wurde beendet; die \xC3\xBC" "brigen Dokumente wurden nicht "
                            "signiert."));
        stop();
    }
}

// Reports the oldest document when its result is known.
bool SigningRun::Batch::settleOldest() {
    if (inFlight.empty() || !isReady(inFlight.front().result)) return false;
    InFlight& o = inFlight.front();
    const int32_t result = o.result.get();
    const size_t index = o.index;
    inFlight.pop_front();
    if (result != kNotReached) report(index, result);
    return true;
}

// The oldest prepared document, and room for it at the card.
bool SigningRun::Batch::readyForCard() const {
    return !preparing.empty() && atCard.size() < cardQueue && isReady(preparing.front().done);
}

// An earlier document not reported yet writes its signed copy under this one's name.
bool SigningRun::Batch::replacedByUnreported(size_t index) const {
    const auto w = writtenBy.find(sameFileKey(owner.paths_[index]));
    return w != writtenBy.end() && w->second < index && !inFlight.empty() && w->second >= inFlight.front().index;
}

// The next document is begun when there is room for it; true when the run goes round
// again at once (begun, or stopped).
bool SigningRun::Batch::startNext() {
    const bool room = inFlight.size() < maxInFlight && preparing.size() < maxPreparing;
    if (!room || stopped || toPrepare >= n) return false;
    if (!settingsRead) {
        host.documentSettings(owner.settings);
        settingsRead = true;
    }
    // Another kind of signature needs another card context: only once the card is done.
    // A document that an earlier one is about to replace is read once that is written.
    const bool wait = ((!atCard.empty() || !preparing.empty()) && owner.contextQualified != owner.settings.qualified) ||
                      replacedByUnreported(toPrepare);
    if (wait) return false;
    if (host.stopRequested()) {
        stop();
        return true;
    }
    settingsRead = false;
    prepareNext();
    return true;
}

void SigningRun::Batch::prepareNext() {
    const size_t index = toPrepare++;
    if (owner.longTerm && owner.longTerm->refusal != 0) {
        inFlight.push_back(InFlight{index, knownResult(owner.longTerm->refusal)});
        return;
    }
    Preparing p{index, {}, {}};
    inFlight.push_back(InFlight{index, p.result.get_future()});
    p.done = preparers.submit([job = owner.prepareJob(owner.paths_[index], owner.places_[index], owner.reasons_[index],
                                                      owner.targets_[index], signerName),
                               &documents = owner.readerPool(false), &conversions = owner.readerPool(true),
                               &halt = halt] {
        Prepared out;
        try {
            out.status = prepareDocument(job, documents, conversions, out.hash, out.file, [&halt] { return halt.load(); });
        } catch (const std::exception&) {
            out.status = kReaderFailed;
        }
        return out;
    });
    preparing.push_back(std::move(p));
}

// The document gets no timestamp: the service failed twice in a row before.
void SigningRun::Batch::timestampRefused(size_t index, std::promise<int32_t>& result) {
    const std::string why = breaker->refusal();
    // Said once, when it first costs a document.
    if (!breakerTold) {
        breakerTold = true;
        theLog << logError << "Quillmark: " << why << logEnd;
        host.showWarning(fmt(tr("%s\nDie \xC3\xBC" "brigen Dokumente werden nicht signiert."), why.c_str()));
    }
    theLog << logError << "qsealPdf: No timestamp for " << owner.paths_[index] << ": the service failed before" << logEnd;
    host.timestampFailed(owner.paths_[index], why);
    result.set_value(kTimestampFailed);
}

// The oldest prepared document goes to the card (or fails).
void SigningRun::Batch::toCard() {
    Preparing p = std::move(preparing.front());
    preparing.pop_front();
    Prepared ready = p.done.get();
    if (ready.status != 0) {
        p.result.set_value(ready.status);
        return;
    }
    // A signature that could get no timestamp is not made.
    if (owner.timestampClient() && !breaker->refusal().empty()) {
        timestampRefused(p.index, p.result);
        return;
    }
    AtCard c{p.index, std::move(ready.hash), std::move(ready.file), {}, std::move(p.result)};
    qseal::cms::SigningContext& ctx = owner.cardContext();
    c.answer = card.submit([this, &ctx, ticket = cardJobs++, digest = c.hash.digest]() -> std::optional<CardAnswer> {
        {
            std::unique_lock<std::mutex> g(turnLock);
            turnTaken.wait(g, [&] { return turn == ticket; });
            ++turn;
            turnTaken.notify_all();
            if (halt) return std::nullopt;
        }
        CardAnswer a{qseal::cms::Signature(), false};
        try {
            a.signature = ctx.sign(digest);
        } catch (const std::exception&) {
        }
        a.loginRefused = a.signature.empty() && ctx.loginRefused();
        a.cardChanged = a.signature.empty() && ctx.cardChanged();
        // A refused login ends the run: the document queued next must not cost another try,
        // and one signing beside it was not taken to the card.
        if (a.loginRefused) {
            halt = true;
            if (refusalTaken.exchange(true)) return std::nullopt;
        }
        // Another person's card signs nothing of this run.
        if (a.cardChanged) {
            halt = true;
            if (changeTaken.exchange(true)) return std::nullopt;
        }
        return a;
    });
    atCard.push_back(std::move(c));
}

// The card's answer for the oldest document there: stamped, written by a writer, or failed.
void SigningRun::Batch::takeAnswer() {
    AtCard c = std::move(atCard.front());
    atCard.pop_front();
    std::optional<CardAnswer> answer = c.answer.get();
    if (!answer) {
        c.result.set_value(kNotReached);
        return;
    }
    if (answer->loginRefused) stop();
    if (answer->cardChanged) {
        stop();
        theLog << logError << "Quillmark: The card was changed during the run; the rest is not signed" << logEnd;
        host.showWarning(tr("Die Karte wurde w\xC3\xA4hrend des Signierens gewechselt; es wurde nichts mehr signiert."));
        c.result.set_value(kNotReached);
        return;
    }
    const std::string& source = owner.paths_[c.index];
    if (const int32_t result = owner.cardOutcome(source, answer->signature, answer->loginRefused); result != 0) {
        c.result.set_value(result);
        return;
    }
    // A copy without the timestamp the user asked for is never written.
    if (owner.timestampClient()) {
        // After a stop no request is begun: the service may take its whole time-out.
        if (stopped || host.stopRequested()) {
            c.result.set_value(kNotReached);
            return;
        }
        startStamp(std::move(c), std::move(answer->signature));
        return;
    }
    if (const int32_t placed = owner.placeSignature(source, c.hash, answer->signature, c.file); placed != 0) {
        c.result.set_value(placed);
        return;
    }
    toWriters(c.index, std::move(c.file), std::move(c.result));
}

// The card's answers go on while fewer requests than the bound wait for the service.
void SigningRun::Batch::takeReadyAnswers() {
    while (!atCard.empty() && stamping.size() < kStampsAtOnce && isReady(atCard.front().answer)) takeAnswer();
}

void SigningRun::Batch::startStamp(AtCard&& c, qseal::cms::Signature signature) {
    const std::string& source = owner.paths_[c.index];
    if (!breaker->refusal().empty()) {
        timestampRefused(c.index, c.result);
        return;
    }
    host.stepStarts(source, tr("Zeitstempel"));
    auto request = std::make_shared<StampRequest>(*owner.timestampClient(), std::move(signature));
    std::thread([request, b = breaker, p = progress] {
        if (b->refusal().empty()) {
            request->ok = request->client.stamp(request->signature, request->why);
            b->record(request->client.settings().url, request->ok, request->why);
        } else {
            request->why = b->refusal();
        }
        // A detached thread gives back OpenSSL's state for it before the run goes on:
        // the program may end before the thread has.
        OPENSSL_thread_stop();
        request->done = true;
        p->ring();
    }).detach();
    stamping.push_back(Stamping{c.index, std::move(c.hash), std::move(c.file), std::move(request), std::move(c.result)});
}

// Stamped signatures, in document order, into their copies and on to the writers.
void SigningRun::Batch::takeReadyStamps() {
    while (!stamping.empty() && stamping.front().request->done) {
        Stamping s = std::move(stamping.front());
        stamping.pop_front();
        StampRequest& q = *s.request;
        const std::string& source = owner.paths_[s.index];
        if (!q.ok) {
            theLog << logError << "qsealPdf: No timestamp for " << source << ": " << q.why << logEnd;
            host.timestampFailed(source, q.why);
            s.result.set_value(kTimestampFailed);
            continue;
        }
        // What the request learnt of the service's tokens sizes the next gaps.
        qseal::cms::TimestampClient* client = owner.timestampClient();
        if (client && client->settings() == q.client.settings()) client->learnFrom(q.client);
        if (const int32_t placed = owner.placeSignature(source, s.hash, q.signature, s.file); placed != 0) {
            s.result.set_value(placed);
            continue;
        }
        toWriters(s.index, std::move(s.file), std::move(s.result));
    }
}

// After a stop, documents still waiting for their timestamp are not written.
void SigningRun::Batch::abandonStamps() {
    for (Stamping& s : stamping) {
        theLog << logMessage << "qsealPdf: Run stopped while waiting for the timestamp of " << owner.paths_[s.index]
               << " (" << secondsSince(s.request->began) << ")" << logEnd;
        s.result.set_value(kNotReached);
    }
    stamping.clear();
}

// Validation data and a document timestamp go behind the signature on the writer's
// thread, with what the run knows now; then the copy takes its name.
void SigningRun::Batch::toWriters(size_t index, PreparedFile&& file, std::promise<int32_t>&& result) {
    std::shared_ptr<const qseal::DssMaterial> material;
    const SignatureLevel level = owner.effectiveLevel();
    qseal::cms::TimestampSettings tsa;
    uint32_t gap = 0;
    int32_t refused = 0;
    if (level >= SignatureLevel::BLT && owner.longTerm) {
        // The statuses at the signature's timestamp: what was asked before it proves nothing then.
        int64_t stamped = 0;
        qseal::cms::tokenCertificates(qseal::cms::timestampTokenOf(file.signedContents), &stamped);
        std::string why;
        if (stamped > 0) refused = collectorStatus(owner.longTerm->collector->refresh(stamped, why));
        if (refused != 0) {
            theLog << logError << "Quillmark: " << owner.paths_[index] << ": no validation data issued after the timestamp: "
                   << why << logEnd;
            // Said once per run, when it first costs a document.
            if (!freshnessTold) {
                freshnessTold = true;
                owner.host.showWarning(fmt(tr("Signaturstufe %s f\xC3\xBCr %s nicht m\xC3\xB6glich: keine nach dem Zeitstempel "
                                              "ausgestellte Sperrauskunft.\n%s"),
                                           LevelName(level), owner.paths_[index].c_str(), why.c_str()));
            }
        }
        material = std::make_shared<const qseal::DssMaterial>(
            owner.longTerm->collector->material({qseal::vriKeyOf(file.signedContents)}));
        if (qseal::cms::TimestampClient* client = owner.timestampClient()) {
            tsa = client->settings();
            gap = static_cast<uint32_t>(client->reservation());
        }
    }
    writers.submit([promise = std::move(result), target = owner.targets_[index], file = std::move(file), material,
                    level, tsa, gap, refused, &documents = owner.readerPool(false), &halt = halt, &b = *breaker]() mutable {
        int32_t written = kWriteFailed;
        try {
            written = refused != 0 ? refused
                    : material ? completeLongTerm(documents, file, *material, level == SignatureLevel::BLTA, gap, tsa,
                                                  [&halt] { return halt.load(); }, b)
                               : 0;
            if (written == 0) written = writeDocument(target, file);
        } catch (const std::exception&) {
        }
        promise.set_value(written);
    });
}

// Waiting for a reader, the card, a service or a writer: the host is asked now and then,
// and the run goes on as soon as any of them is done.
void SigningRun::Batch::waitForProgress(uint64_t since) {
    host.waiting();
    if (host.stopRequested()) {
        stop();
        return;
    }
    progress->waitPast(since, std::chrono::milliseconds(20));
}

bool SigningRun::signAll(const std::vector<RunDocument>& docs, const std::string& signerName) {
    results_.clear();
    if (docs.empty()) return false;
    if (!checkForOverwrites(docs)) return false;
    // The card's certificate is checked once: one unfit for signing stops the run before any document.
    if (const std::string why = UnfitCertificateText(cardContext().certificatePurpose()); !why.empty()) {
        theLog << logError << "Quillmark: The card's certificate is unfit for signing documents; nothing signed" << logEnd;
        host.showWarning(why);
        return false;
    }
    // Above B-T the service is needed; at B-LT the card's chain is checked once for the run.
    if (settings.level >= SignatureLevel::BT && settings.tsaUrl.empty()) {
        host.showWarning(fmt(tr("F\xC3\xBCr die Signaturstufe %s ist ein Zeitstempeldienst n\xC3\xB6tig (Optionen).\n"
                                "Es wurde kein Dokument signiert."),
                             LevelName(settings.level)));
        return false;
    }
    longTerm.reset();
    if (effectiveLevel() >= SignatureLevel::BLT) startLongTerm();
    host.runStarts(docs.size());
    fillStuff(docs);
    // Whatever is never reported was not reached: not signed, nothing written.
    results_.assign(docs.size(), kNotReached);
    Batch(*this, signerName).run();
    ProcessResults();
    return true;
}

std::string ResultText(int32_t code) {
    switch (code) {
    case 0: return tr("signiert");
    case qseal::PDFMEMORY_ERROR: return tr("zu wenig Speicher");
    case qseal::PDFPARSE_ERROR: return tr("PDF-Struktur nicht lesbar");
    case qseal::PDFFORMAT_ERROR: return tr("kein g\xC3\xBCltiges PDF");
    case qseal::PDFSPACE_ERROR: return tr("Text zu lang f\xC3\xBCr die Signatur");
    case qseal::PDFOBJNUM_ERROR: return tr("PDF-Objekt fehlt");
    case qseal::PDFENCRYPTED_ERROR: return tr("PDF ist verschl\xC3\xBCsselt");
    case qseal::PDFOFFSET_ERROR: return tr("PDF zu gro\xC3\x9F oder Verweis au\xC3\x9F" "erhalb der Datei");
    case qseal::PDFHASH_ERROR: return tr("Pr\xC3\xBC" "fsummenverfahren nicht unterst\xC3\xBCtzt");
    case qseal::PDFXREFSTREAM_ERROR: return tr("Querverweis-Strom nicht lesbar");
    case qseal::PDFINDEX_ERROR: return tr("Querverweis-Index ung\xC3\xBCltig");
    case qseal::PDFSTREAM_ERROR: return tr("PDF-Strom nicht entpackbar");
    case qseal::PDFPREDICTOR_ERROR: return tr("PDF-Strom mit unbekanntem Pr\xC3\xA4" "diktor");
    case qseal::PDFXREFDATA_ERROR: return tr("Querverweis-Daten fehlerhaft");
    case qseal::PDFANNOTS_ERROR: return tr("Anmerkungsliste der Seite ist keine Liste");
    case qseal::PDFFIELDS_ERROR: return tr("Feldliste des Formulars ist keine Liste");
    case qseal::PDFSYNTAX_ERROR: return tr("PDF-Objekt nicht eindeutig lesbar");
    case qseal::PDFREADBACK_ERROR: return tr("signierte Kopie w\xC3\xA4re nicht lesbar");
    case qseal::PDFDUPKEY_ERROR: return tr("PDF mehrdeutig: Schl\xC3\xBCssel doppelt angegeben");
    case qseal::PDFXREFCONFLICT_ERROR: return tr("PDF mehrdeutig: Querverweise widersprechen sich");
    case qseal::PDFREPAIR_ERROR: return tr("PDF mehrdeutig: Objekte nur durch Reparatur auffindbar");
    case qseal::PDFREFERENCE_ERROR: return tr("PDF mehrdeutig: Verweis oder Seitenbaum uneindeutig");
    case qseal::PDFXREFSYNTAX_ERROR: return tr("PDF mehrdeutig: Querverweis-Abschnitt nicht regelgerecht");
    case qseal::PDFDSS_ERROR: return tr("Validierungsdaten (/DSS) des PDF nicht eindeutig lesbar");
    case qseal::PDFCERTIFIED_ERROR: return tr("Dokument ist zertifiziert und erlaubt keine \xC3\x84nderungen");
    case kSourceUnreadable: return tr("Dokument nicht mehr lesbar");
    case kConvertFailed: return tr("Umwandlung fehlgeschlagen");
    case kNotReached: return tr("nicht bearbeitet (Lauf beendet)");
    case kCardFailed: return tr("Fehler im Kartenzugriff");
    case kWriteFailed: return tr("signierte Datei nicht schreibbar");
    case kEmbedFailed: return tr("Signatur passt nicht in die Reservierung");
    case kLoginRefused: return tr("Anmeldung an der Karte abgelehnt");
    case kTimestampFailed: return tr("Zeitstempel nicht erhalten");
    case kReaderFailed: return tr("Dokument nicht lesbar (Leseprozess abgest\xC3\xBCrzt, zu viel Speicher oder zu langsam)");
    case kRevoked: return tr("Zertifikat gesperrt (Unterzeichner, Zeitstempeldienst oder deren Zertifizierungsstelle)");
    case kRevocationUnknown: return tr("Sperrstatus eines Zertifikats nicht feststellbar");
    case kLongTermFailed: return tr("Validierungsdaten nicht einzubetten");
    default: return code < 0 && code > -100 ? tr("PDF-Fehler") : tr("unbekannter Fehler");
    }
}

std::string UnfitCertificateText(qseal::cms::SigningPurpose purpose) {
    const char* why = nullptr;
    switch (purpose) {
    case qseal::cms::SigningPurpose::Fit:
    case qseal::cms::SigningPurpose::Missing: return std::string();  // no card yet: each document says so
    case qseal::cms::SigningPurpose::CaCertificate: why = tr("es ist das Zertifikat einer Zertifizierungsstelle"); break;
    case qseal::cms::SigningPurpose::KeyUsage:
        why = tr("seine Schl\xC3\xBCsselverwendung erlaubt weder digitale Signatur noch Nichtabstreitbarkeit");
        break;
    case qseal::cms::SigningPurpose::ExtendedKeyUsage:
        why = tr("seine erweiterte Schl\xC3\xBCsselverwendung erlaubt kein Signieren von Dokumenten");
        break;
    case qseal::cms::SigningPurpose::Unreadable: why = tr("seine Erweiterungen sind nicht lesbar"); break;
    }
    return fmt(tr("Das Zertifikat der Karte ist nicht zum Signieren von Dokumenten geeignet: %s.\n"
                  "Es wurde kein Dokument signiert."),
               why);
}

int SigningRun::notReached() const {
    return static_cast<int>(std::count(results_.begin(), results_.end(), kNotReached));
}

std::string SignSummary(size_t n, int failures, int notReached) {
    if (failures == 0) return std::string();
    std::string summary = n == 1 ? tr("Das Dokument konnte leider nicht signiert werden.")
                                 : fmt(tr("Es konnten leider %d von %d Dokumenten nicht signiert werden."), failures,
                                       static_cast<int>(n));
    if (notReached > 0)
        summary += fmt(trn("\nDer Lauf wurde abgebrochen: %d Dokument wurde nicht bearbeitet.",
                           "\nDer Lauf wurde abgebrochen: %d Dokumente wurden nicht bearbeitet.",
                           static_cast<unsigned long>(notReached)),
                       notReached);
    return summary;
}

}} // namespace Tarvik::run
