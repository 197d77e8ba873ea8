#pragma once
// The signing run without any window: the workbench and the headless signer
// both drive it, each answering its questions in its own way.

#include "cms/Timestamp.h"
#include "frontend/SigningContext.h"
#include "pdf/Records.h"
#include "run/LongTerm.h"
#include "run/Reader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik { namespace run {

// Result codes of a document, shared by the window, the headless signer and the logs:
// 0 signed; -1 to -99 the PDF engine's statuses (pdf/PdfStatus.h); the run's own from
// -100 on. ResultText names every one of them.
enum : int32_t {
    kSourceUnreadable = -100,  // the document vanished or cannot be read any more
    kConvertFailed = -101,     // the secure-format conversion gave no copy
    kNotReached = -102,        // the run was stopped before this document: not signed, nothing written
    kCardFailed = -103,        // the card delivered no signature
    kWriteFailed = -104,       // the signed copy could not be written
    kEmbedFailed = -105,       // the signature did not fit the gap
    kLoginRefused = -106,      // the card refused the PIN (or it is locked, or its entry was cancelled)
    kTimestampFailed = -107,   // the timestamp service gave no valid token: nothing written
    kReaderFailed = -108,      // the document's reader crashed, ran out of memory or missed its deadline
    kRevoked = -109,           // a certificate of the signer's or the timestamp service's chain is revoked
    kRevocationUnknown = -110, // nobody could tell whether such a certificate is revoked
    kLongTermFailed = -111,    // the validation data could not be added
};

// "signiert", or what went wrong, for a result code.
std::string ResultText(int32_t code);
// Why the card's certificate may not sign documents (shown before the run stops); empty when it may.
std::string UnfitCertificateText(qseal::cms::SigningPurpose purpose);

// "Vertrag.pdf" -> "Vertrag_signed.pdf", "Bericht.final.pdf" -> "Bericht.final_signed.pdf".
std::string TargetNameFor(const std::string& fileName);
// True when the part after the last "." (the whole path without one), lower-cased, is "pdf".
bool HasPdfExtension(const std::string& path);

struct RunDocument {
    std::string source;      // full path of the document
    std::string reason;
    std::string place;
    std::string targetDir;
    std::string targetName;  // file name of the signed copy
};

struct RunSettings {
    int32_t slot = 0;
    bool qualified = true;
    bool convert = false;
    int dpi = 180;
    std::string caFile;  // trusted CA certificates
    // Timestamp service (RFC 3161) for every signature; empty = none.
    std::string tsaUrl;
    long tsaTimeoutSeconds = 15;
    // Further CA certificates trusted for the service's certificate, besides caFile.
    std::string tsaCaFile;
    // B-T and above need the service; with a service the level is at least B-T. Revocation
    // answers are asked with the service's timeout.
    SignatureLevel level = SignatureLevel::BB;
    // Converts a document into a temporary secure copy; empty result = failure. Unset, the
    // run converts in a confined renderer process of its own. Called by several preparers at once.
    std::function<std::string(const std::string& source, int dpi)> converter;
    // A document's reader may take this long, and this much memory (MB; 0: no limit).
    double deadlineSeconds = 120;
    size_t readerMemoryMB = 4096;
    // Documents read and prepared at once, each by a reader of its own; 0: one per core.
    int readers = 0;
    // The reader executable; empty: the one beside the program.
    std::string readerProgram;
    // Card sessions that sign at once, 1 to 16: more only for a token that signs in
    // parallel (a network HSM); a smart card signs one document at a time. Read when the run starts.
    int sessions = 1;
    // The card as the program listed it just before the run (slot, certificate): the run's
    // first card context takes it instead of asking the card again. Empty: it lists the card itself.
    std::shared_ptr<const qseal::cms::ListedCard> listedCard;
};

// Questions and messages of a run.
class RunHost {
public:
    virtual ~RunHost() = default;
    // The overwrite question (existing targets listed); true = replace them all.
    virtual bool askOverwrite(const std::string& question) = 0;
    // Warning box text, e.g. a target folder that cannot be made.
    virtual void showWarning(const std::string& text) = 0;
    // The card delivered no signature for this document.
    virtual void showCardError(const std::string& text) = 0;
    // Activity-log line at message level.
    virtual void activity(const std::string& text) {}
    // The targets are accepted; signing of total documents begins.
    virtual void runStarts(size_t total) {}
    // Before each document: the settings as they stand now (the window reads its controls again).
    virtual void documentSettings(RunSettings& settings) {}
    // A slow step of a document begins (step: "Zeitstempel" before the service is asked).
    virtual void stepStarts(const std::string& source, const std::string& step) {}
    // No timestamp for this document (it is not written); why is one line.
    virtual void timestampFailed(const std::string& source, const std::string& why) {
        activity("Zeitstempel fehlgeschlagen: " + source + ": " + why);
    }
    // A document is done: index counts from 0.
    virtual void documentDone(size_t index, size_t total, const std::string& source, int32_t result) {}
    // Asked after each document, before each document goes to the card, every few
    // milliseconds while a document is read and while a timestamp is awaited: true stops
    // the run. A document the card is already signing is still finished and reported,
    // unless it still needs its timestamp (then it is not written and counts as not reached).
    virtual bool stopRequested() { return false; }
    // Called every few milliseconds while the run waits for a document's reader.
    virtual void waiting() {}
};

class SigningRun {
public:
    SigningRun(RunHost& host, RunSettings settings);
    ~SigningRun();

    // Builds the target paths and asks before existing files are replaced.
    bool checkForOverwrites(const std::vector<RunDocument>& docs);
    void fillStuff(const std::vector<RunDocument>& docs);
    // One document as a run of its own (the same questions and steps as signAll): its result
    // code, kNotReached when the run stopped before signing (e.g. the overwrite was declined).
    int32_t SignSinglePDF(const std::string& source, const std::string& place, const std::string& reason,
                          const std::string& target, const std::string& signerName);
    // Logs every result, deletes the targets of failed documents; returns the failures.
    int ProcessResults();

    // The whole run: false when it stopped before signing (results then stay empty).
    bool signAll(const std::vector<RunDocument>& docs, const std::string& signerName);

    const std::vector<std::string>& targets() const { return targets_; }
    const std::vector<std::string>& paths() const { return paths_; }
    const std::vector<int32_t>& results() const { return results_; }
    int failures() const { return failures_; }
    // Documents the run did not reach because it was stopped.
    int notReached() const;
    // Bytes the signature gap needs for the timestamp token beyond the container; 0 without a service.
    size_t timestampReservation();

private:
    // One signAll's documents on their way through the readers, the card and the writers.
    class Batch;
    // The prepared copy: written by the reader beside its target, renamed once signed.
    struct PreparedFile {
        int fd = -1;
        std::string temp;
        int64_t gapDigits = 0;
        std::vector<unsigned char> signedContents;  // the gap's bytes once the signature is in
        PreparedFile() = default;
        PreparedFile(PreparedFile&& o) noexcept
            : fd(o.fd), temp(std::move(o.temp)), gapDigits(o.gapDigits), signedContents(std::move(o.signedContents)) {
            o.fd = -1;
        }
        PreparedFile& operator=(PreparedFile&& o) noexcept;
        ~PreparedFile();
    };
    // What a document's preparation needs, taken on the run's thread: the settings as they
    // stand for this document and the gap the card's container needs.
    struct PrepareJob {
        std::string source, place, reason, target, signerName;
        RunSettings settings;
        int32_t signatureSize = 0;
    };
    PrepareJob prepareJob(const std::string& source, const std::string& place, const std::string& reason,
                          const std::string& target, const std::string& signerName);
    // Read (or converted) and prepared for the card by a reader of the pools; status is
    // non-zero when it failed there (kNotReached when the run was stopped meanwhile).
    // stopNow is asked every few milliseconds while the reader works. Touches nothing of
    // the run, so several documents may be prepared at once.
    static int32_t prepareDocument(const PrepareJob& job, ReaderPool& readerPool, ReaderPool& converterPool,
                                   HashResult& hash, PreparedFile& file, const std::function<bool()>& stopNow);
    // What the card's answer means for the document: 0 when it brought a signature.
    int32_t cardOutcome(const std::string& source, const qseal::cms::Signature& signature, bool loginRefused);
    // The (stamped) signature into the prepared copy's gap, after the B-LT run has the
    // service's chain.
    int32_t placeSignature(const std::string& source, const HashResult& hash, const qseal::cms::Signature& signature,
                           PreparedFile& file);
    // A service of the run (timestamps) that failed twice in a row is not asked again.
    class ServiceBreaker;
    // The signed copy under the target's name, complete or not at all; 0 or kWriteFailed.
    // Touches nothing of the run, so several may run at once.
    static int32_t writeDocument(const std::string& target, PreparedFile& file);
    // The validation material of a B-LT run, gathered once: the card's chain when the run
    // starts, the timestamp service's with the first token. 0, kRevoked or kRevocationUnknown.
    struct LongTermRun;
    int32_t startLongTerm();
    int32_t gatherServiceChain(const qseal::cms::Signature& signature);
    // On a writer's thread: the validation data and (B-LTA) the document timestamp behind
    // the signed copy. Touches nothing of the run but lt's readers.
    static int32_t completeLongTerm(ReaderPool& readers, PreparedFile& file, const qseal::DssMaterial& material,
                                    bool documentTimestamp, uint32_t gap, const qseal::cms::TimestampSettings& tsa,
                                    const std::function<bool()>& halted, ServiceBreaker& breaker);
    SignatureLevel effectiveLevel() const;
    ReaderPool& readerPool(bool convert);
    qseal::cms::SigningContext& cardContext();
    qseal::cms::TimestampClient* timestampClient();

    RunHost& host;
    RunSettings settings;
    std::vector<std::string> targets_, paths_, reasons_, places_;
    std::vector<int32_t> results_;
    int failures_ = 0;
    std::unique_ptr<qseal::cms::SigningContext> context;
    bool contextQualified = true;
    std::unique_ptr<qseal::cms::TimestampClient> timestamps;
    std::unique_ptr<ReaderPool> readers, converters;
    std::unique_ptr<LongTermRun> longTerm;
};

// The summary after a run, empty when everything was signed; a stopped run says so.
std::string SignSummary(size_t n, int failures, int notReached = 0);

}} // namespace Tarvik::run
