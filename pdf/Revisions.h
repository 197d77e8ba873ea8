#pragma once
// What changed after a signature: the revision it signed against the final document,
// object by object. Signatures, their fields and widgets, the lists that grow to hold
// them, /SigFlags, a /DSS and document timestamps are allowed additions; with a
// certification that allows form filling, field values too. Anything else is a
// modification.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tarvik::qseal {

class rawPdf;

struct ChangesAfterSigning {
    // The bytes after the signed revision are incremental updates of it, the newest
    // cross-reference section leading back to it.
    bool onlyIncrementalUpdates = false;
    std::vector<std::string> added;          // allowed additions, e.g. "signature \"Sig2\"", "DSS"
    std::vector<std::string> modifications;  // changes no signature allows, e.g. "content stream of page 1"
};

// What the final document's signature widgets are, read once for all the signatures of a
// document (each analysis asks about every widget added after its signature).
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
    };
    const Widget& of(const rawPdf& whole, int64_t number, bool widget);

private:
    std::map<std::pair<int64_t, bool>, Widget> known;
};

// whole: the final document, parsed. signedEnd: the end of the signed revision. widgets:
// shared between the signatures of one document (null: read afresh).
ChangesAfterSigning changesAfterSigning(const rawPdf& whole, int64_t signedEnd, FinalWidgets* widgets = nullptr);

} // namespace Tarvik::qseal
