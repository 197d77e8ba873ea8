#pragma once
// What changed after a signature: the revision it signed against the final document,
// object by object. Signatures, their fields and widgets, the lists that grow to hold
// them, /SigFlags, a /DSS and document timestamps are allowed additions; with a
// certification that allows form filling, field values too. Anything else is a
// modification.

#include <cstdint>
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

// whole: the final document, parsed. signedEnd: the end of the signed revision.
ChangesAfterSigning changesAfterSigning(const rawPdf& whole, int64_t signedEnd);

} // namespace Tarvik::qseal
