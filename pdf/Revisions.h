#pragma once
// What changed after a signature: the revision it signed against the final document,
// object by object. Signatures, their fields and widgets, the lists that grow to hold
// them, /SigFlags, a /DSS and document timestamps are allowed additions; with a
// certification that allows form filling, field values too. Anything else is a
// modification.

#include "pdf/ObjectValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Tarvik::qseal {

class rawPdf;

struct ChangesAfterSigning {
    // The bytes after the signed revision are incremental updates of it, the newest
    // cross-reference section leading back to it.
    bool onlyIncrementalUpdates = false;
    std::vector<std::string> added;          // allowed additions, e.g. "signature \"Sig2\"", "DSS"
    std::vector<std::string> modifications;  // changes no signature allows, e.g. "content stream of page 1"
    // A signature or document timestamp among added: it counts only when that signature is
    // valid and covers where its widget, field and dictionary are defined (the caller checks).
    struct Vouched {
        std::string added;          // its text in added
        int64_t valueNumber = -1;   // the signature dictionary's object; -1 written into holder
        int64_t holderNumber = -1;  // the field (or widget) whose /V it is
        int64_t definedUpTo = 0;    // the last place where any of them is defined
    };
    std::vector<Vouched> vouched;
};

// What the final document's signature widgets are, read once for all the signatures of a
// document (each analysis asks about every widget added after its signature); with what
// every analysis would read again: the final document's structure and the objects that
// stay where they are from revision to revision.
class FinalWidgets {
public:
    struct Widget {
        bool signature = false;  // a widget (or field) of type Sig with a signed dictionary as /V
        bool timestamp = false;  // that dictionary is a document timestamp's
        bool visible = false;    // its /Rect has an area and it is not hidden
        std::string name;        // full field name
        int64_t valueNumber = -1;  // /V as a reference; -1 a direct dictionary
        std::string rect;        // "[x1 y1 x2 y2]" as written, when visible
        int64_t page = -1;       // its /P
        int64_t holderNumber = -1;  // the object of the chain (widget up to its fields) holding /V
        int64_t definedUpTo = 0;    // the last definition of the chain's objects and the dictionary
    };
    const Widget& of(const rawPdf& whole, int64_t number, bool widget);
    // The objects of the final document that refer to each object number.
    const std::map<int64_t, std::vector<int64_t>>& referrers(const rawPdf& whole);
    // An object of doc (the whole file or a revision of it, its bytes a prefix of the file),
    // parsed once for every revision that has it at the same place. Only objects without a
    // stream: what a stream's /Length names may differ between revisions; those are read
    // afresh into store. Null: unreadable.
    // kept: it is one the cache holds (it lives as long as the cache).
    const ObjectValue* object(const rawPdf& doc, int64_t number, ObjectStore& store, bool* kept = nullptr);
    // What a field says of itself: its /T as UTF-8, /FT and /Kids as written.
    struct FieldNode {
        bool named = false, typed = false;
        std::string name, type;
        syntax::Value kids;  // Kind::None: no /Kids
    };
    // Read once for an object the cache holds, else afresh into scratch.
    const FieldNode& fieldNode(const ObjectValue& o, bool kept, FieldNode& scratch);
    // The object streams and cross-reference streams the final document's structure uses.
    const std::set<int64_t>& structure(const rawPdf& whole);
    // The final document's cross-reference sections, newest first, as its /Prev chain leads.
    const std::vector<int64_t>& sections(const rawPdf& whole);
    // The /Prev of the section at off in doc (0 none, -1 unreadable) and its /XRefStm (0 none),
    // read once for every revision that holds the section whole.
    int64_t previous(const rawPdf& doc, int64_t off, int64_t& xrefStm);

private:
    std::map<std::pair<int64_t, bool>, Widget> known;
    std::map<int64_t, std::vector<int64_t>> refs;
    bool refsRead = false;
    struct Parsed {
        std::unique_ptr<ObjectValue> value;
        int64_t size = 0;  // of the document it was read from: shorter ones read it afresh
    };
    std::map<std::tuple<int64_t, int64_t, int64_t>, Parsed> parsed;  // by number, offset, generation
    ObjectStore replaced;  // read again from a shorter revision: may still be pointed to
    std::map<const ObjectValue*, FieldNode> nodes;
    struct Section {
        int64_t prev = 0, xrefStm = 0, size = 0;
    };
    std::map<int64_t, Section> sectionAt;
    std::set<int64_t> structureOfWhole;
    std::vector<int64_t> sectionsOfWhole;
    bool structureRead = false, sectionsRead = false;
};

// A FieldMDP lock of a signature: the fields whose values may not change after it.
struct FieldLock {
    enum Action { All, Include, Exclude } action = All;
    std::vector<std::string> fields;  // full names, for Include and Exclude
    std::string by;                   // the locking signature's field
    bool locks(const std::string& field) const;
};

// What may change after a signature: the certification's DocMDP /P (1 to 3; 0 none, or
// no valid certification) and the FieldMDP locks of this and every earlier signature.
struct Permissions {
    int docMdp = 0;
    std::vector<FieldLock> locks;
};

// What a signature dictionary's /Reference grants: its DocMDP /P (0 when it has none; 2 when
// it gives none) and its FieldMDP locks, read into docMdp and locks.
void signaturePermissions(const rawPdf& raw, const std::string& dictText, const std::string& field, int& docMdp,
                          std::vector<FieldLock>& locks);
// The object the catalog's /Perms /DocMDP names: -1 none, -2 given but not as a reference.
int64_t certificationClaim(const rawPdf& raw);

// whole: the final document, parsed. signedEnd: the end of the signed revision. widgets:
// shared between the signatures of one document (null: read afresh).
ChangesAfterSigning changesAfterSigning(const rawPdf& whole, int64_t signedEnd, FinalWidgets* widgets = nullptr,
                                        const Permissions& permissions = {});

} // namespace Tarvik::qseal
