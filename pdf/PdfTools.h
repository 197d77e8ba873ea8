#pragma once
// The PDF engine's front door: load one document, build its signature update,
// digest the signed byte ranges, and place the finished signature.

#include <cstdint>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

#include "pdf/ObjectValue.h"
#include "pdf/Records.h"
#include "pdf/PdfStatus.h"
#include "pdf/PdfUpdate.h"
#include "pdf/RawPdf.h"
#include "support/Uncopyable.h"

namespace Tarvik::qseal {

// The text edits shared by the updates that rewrite objects of a document others wrote
// (the signature's and the long-term validation's).
namespace edit {

// One object's value, read whole.
using Parsed = ObjectValue;

// The objects the updates read (catalog, page tree, form, arrays, numbers) are never
// streams; one that is would be rewritten as something else.
bool readParsed(const rawPdf* raw, int64_t n, Parsed& out);
// Nothing but PDF values: a stray keyword ("3\xF82", "0R") is skipped by one reader and
// fails another's whole object, so it is never copied into a dictionary an update writes.
bool plainValues(const syntax::Value& v, int depth = 0);
// A dictionary that names a key twice means different things to different readers; the
// updates do not change such a dictionary. 0, PDFSYNTAX_ERROR for a damaged one or one
// holding something that is no PDF value, PDFDUPKEY_ERROR for a key named twice.
int32_t dictStatus(const syntax::Value& dict);
// The same for a dictionary inside o, the refusal recorded as raw's failure.
int32_t dictStatus(const rawPdf& raw, const Parsed& o, const syntax::Value& dict);

// One replacement inside a text: [at, to) becomes with.
struct Splice {
    size_t at, to;
    std::string with;
};
// The text with every edit made; a new value never merges with its neighbours.
std::string applySplices(const std::string& text, std::vector<Splice> edits);
// The value with each literal string written as a hexadecimal string of the same bytes:
// no line inside a copied string can then start an object's definition for a reader
// that rebuilds the table line by line, wherever its lines are cut.
std::string hexStrings(const std::string& value);
// "n g obj" value "endobj", its literal strings written as hexadecimal strings.
std::string objectText(int32_t n, int32_t g, const std::string& value);

} // namespace edit

// Everything the engine keeps for one document.
class pdfFile : public Uncopyable {
public:
    std::unique_ptr<rawPdf> raw;
    std::unique_ptr<pdfUpdate> upd;
    int32_t status = 0;
    std::string name;
    std::string hashText;
    int32_t hashAlgorithm = 0;
};

class pdfTools : public Uncopyable {
public:
    // Switches the calling thread's C locale to "C" for the object's lifetime.
    pdfTools();
    ~pdfTools() override;

    // Copies the bytes.
    int32_t load(const std::vector<unsigned char>& bytes, const std::string& name);
    int32_t load(const unsigned char* bytes, size_t n, const std::string& name);
    // Takes the bytes over; they later grow into the prepared file without a copy
    // when their capacity leaves room for the update (see updateReserve).
    int32_t load(std::vector<unsigned char>&& bytes, const std::string& name);
    // Reads bytes the caller keeps alive, without a copy. mapped: they are a read-only file
    // mapping, whose pages the passes over the whole file give back behind them.
    int32_t loadBorrowed(const unsigned char* bytes, size_t n, const std::string& name, bool mapped);

    // Builds the update, fills result (digest, hashCode, contentsOffset, preparedPdf).
    // Called once per document; the loaded bytes move into result.preparedPdf.
    int32_t MobSig_getHash(const SignRequest& request, const SignOptions& options, HashResult& result);
    // The same without joining input and update in memory: result gets the digest, hashCode
    // and contentsOffset, not preparedPdf. The prepared file is the loaded bytes followed by
    // update()'s; whoever writes it reads it back (readBack) before handing it on.
    int32_t prepareUpdate(const SignRequest& request, const SignOptions& options, HashResult& result);
    const pdfUpdate* update() const { return fp_pdf ? fp_pdf->upd.get() : nullptr; }

    // The update for a document timestamp instead of a signature: a /DocTimeStamp
    // signature dictionary whose gap holds gapBytes bytes, in an invisible field
    // "Tarvik Zeitstempel (n)" named as no field of the form is; fills result as
    // MobSig_getHash does.
    int32_t getTimestampHash(int32_t gapBytes, HashResult& result);
    // The same without joining input and update in memory, as prepareUpdate does.
    int32_t prepareTimestampUpdate(int32_t gapBytes, HashResult& result);

    int32_t createSigUpdate(const SignRequest& request, bool qualified);
    // Registers field number in the form the catalog names (a reference or a direct dictionary).
    int32_t updateAcroForm(int32_t field);

    // Object queries on the loaded document; keys are looked up at the top
    // level of the object's dictionary, with or without their "/".
    int32_t getReference(const char* key, int32_t number);
    int32_t findAPage();
    bool checkParam(const char* key, int32_t number, const char* value);
    // The new text ("n g obj" ... "endobj") of object number in which the array
    // under key also holds a reference to ref; 0, or a status when that value is
    // not an array (notArray) or the object cannot be read.
    int32_t fillRefInArray(int32_t number, const char* key, int32_t ref, int32_t notArray, std::string& text);
    // Writes "/M(D:YYYYMMDDHHMMSSZ)" (UTC) at p, which has 100 free bytes; returns 21.
    static int32_t generateTimeString(char* p);

    pdfFile* document() { return fp_pdf.get(); }
    // Where and why the loaded document was refused: the first failure since load
    // (code 0 when none); its code is the status the refusing call returned.
    const Failure& failure() const;

    // Spare capacity an input handed to load(&&) needs behind its data (the
    // terminating NUL and the update) so that it is never copied.
    static constexpr size_t updateReserve = kSigUpdateCapacity + 1;

    // Reads the prepared file back with the engine's own reader and holds it to the input's
    // cross-check (checkEntries: every repair reader finds each object where the new table
    // says): 0 or PDFREADBACK_ERROR. mapped: the bytes are a read-only file mapping, whose
    // pages the passes give back behind them.
    int32_t readBack(const std::vector<unsigned char>& prepared) const;
    int32_t readBack(const unsigned char* prepared, size_t n, bool mapped = false) const;

private:
    int32_t startLoad(const std::string& name, size_t n);
    int32_t loadRaw(std::unique_ptr<rawPdf> raw, const std::string& name);
    int32_t addSignatureDictionary(const SignRequest& request, bool qualified, int32_t number);
    // PDFCERTIFIED_ERROR when the catalog's /Perms /DocMDP certification permits no change.
    int32_t checkCertification();
    // The signature's checks on the options, then the update.
    int32_t buildUpdate(const SignRequest& request, const SignOptions& options);
    // SHA-256 over the loaded bytes and the update around its gap, streamed.
    int32_t digestStep(HashResult& result);
    // The loaded bytes and the update as the prepared file, digested and read back.
    int32_t finishPrepared(HashResult& result);
    int32_t timestampUpdate(int32_t gapBytes, HashResult& result, bool join);
    std::string timestampFieldName(int32_t number) const;
    // Records a failure of the loaded document (see failure()); returns code.
    int32_t fail(int32_t code, int64_t offset, std::string what) const;

    locale_t savedLocale = nullptr;
    std::unique_ptr<pdfFile> fp_pdf;
    int32_t widgetNum = -1, pageNum = -1, sigDictNum = -1;
    int32_t gapDigits = kSigGapDigits;
    bool timestampField = false;
    // Failures before the document's reader exists (too large, no memory).
    mutable Failure early;
};

// Writes the signature's hexadecimal text into the gap of a prepared file (the
// digits between the "<" at contentsOffset and the next ">"). A text longer than the gap, or one
// that is not hexadecimal, is refused and nothing is written.
int32_t placeSignature(std::vector<unsigned char>& pdf, int64_t contentsOffset, const std::string& hex);
int32_t placeSignature(const std::vector<unsigned char>& prepared, int64_t contentsOffset,
                       const std::string& hex, std::vector<unsigned char>& out);

} // namespace Tarvik::qseal
