#pragma once
// Signatures that stay checkable after their CAs are gone: the levels of a signature, the
// validation material a run gathers once (chains and their revocation answers), and the
// reader's steps that append it (and a document timestamp) behind a signed copy.

#include "cms/Revocation.h"
#include "pdf/LongTerm.h"
#include "run/Reader.h"
#include "token/X509Holder.h"

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik { namespace run {

// B-B: the signature; B-T: with a timestamp; B-LT: with the validation material in a /DSS;
// B-LTA: and a document timestamp over all of it.
enum class SignatureLevel { BB = 0, BT = 1, BLT = 2, BLTA = 3 };
// "B-B", "B-T", "B-LT", "B-LTA" (case ignored); false for anything else.
bool ParseLevel(const std::string& text, SignatureLevel& level);
const char* LevelName(SignatureLevel level);

// Certificates and revocation answers for a /DSS, gathered through one checker, so that
// each certificate is asked about once however many documents need it.
class ValidationCollector {
public:
    ValidationCollector(qseal::cms::RevocationChecker& checker, X509_STORE* trusted);

    enum Outcome { Known, Revoked, Unknown };
    // The chain of leaf (built from candidates and the trusted CAs) and the status of each
    // certificate below its root at time at. Revoked/Unknown: why names the certificate.
    // Whatever is known is kept, also when another certificate's status is not.
    Outcome addChain(const std::vector<unsigned char>& leaf, const std::vector<std::vector<unsigned char>>& candidates,
                     int64_t at, std::string& why);
    // The statuses of every chain added so far asked again for time at (a document's
    // timestamp): an answer issued before it proves nothing then, so a newer one replaces it.
    Outcome refresh(int64_t at, std::string& why);
    // Everything gathered, with one /VRI entry per key naming all of it.
    qseal::DssMaterial material(const std::vector<std::string>& vriKeys) const;
    // What was gathered, one line each ("certificate CN", "OCSP response for CN", "CRL of CN").
    std::vector<std::string> gathered() const;
    bool empty() const { return certs.empty() && answers.empty(); }

private:
    void keep(std::vector<std::vector<unsigned char>>& list, const std::vector<unsigned char>& der, const std::string& name);
    Outcome statuses(const std::vector<X509Holder>& chain, int64_t at, std::string& why);
    qseal::cms::RevocationChecker& checker;
    X509_STORE* trusted;
    std::vector<std::vector<unsigned char>> certs;
    std::vector<std::string> names;
    std::vector<std::vector<X509Holder>> chains;
    // The answer that told each certificate's status (the newest asked for).
    struct Answer {
        std::vector<unsigned char> cert, ocsp, crl;
        std::string name;
    };
    std::vector<Answer> answers;
};

// Appends material (and, with gap > 0, a document timestamp's update with a gap of that
// many bytes) to the document in `in`, written to `out` (which may be the same file).
// The answer holds the document timestamp's digest and gap. Outcome as DocumentReader::ask.
DocumentReader::Outcome AppendValidation(DocumentReader& reader, int in, int out, const qseal::DssMaterial& material,
                                         uint32_t gap, reader::Answer& answer, const std::function<bool()>& stop,
                                         std::string& why);
// What a document holds for long-term validation, read by a reader; status in answer.
// A file in memory holding bytes, read from its start (an answer the reader writes into, when
// empty); -1 when none can be made. Read back whole when at most limit bytes.
int memoryFile(const std::string& bytes);
bool readMemoryFile(int fd, std::string& out, size_t limit);

DocumentReader::Outcome ReadInventory(DocumentReader& reader, int in, qseal::LongTermInventory& inventory,
                                      reader::Answer& answer, const std::function<bool()>& stop, std::string& why);

// Writes the token's hexadecimal digits into a gap ("<", zeros, ">") at contentsOffset
// of the file.
enum class GapFill { Filled, NotEmpty, WriteFailed };
GapFill FillGap(int fd, int64_t contentsOffset, int64_t gapDigits, const std::string& hex);

}} // namespace Tarvik::run
