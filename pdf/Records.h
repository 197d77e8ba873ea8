#pragma once
// The records that carry one document from the signing run through the PDF
// engine and the signer.

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {

struct SignRequest {
    std::string location;    // /Location
    std::string reason;      // /Reason
    std::string signerName;  // /Name: the signer certificate's common name
    std::string title;       // the signature field's title text; empty from the signing run
};

// The digest selector a caller hands the PDF engine. Its own numbering, not the digest
// codes of HashAlgorithm (where SHA-256 is HashSHA256 = 3): only SHA-256 is offered.
constexpr int32_t kHashSelectorSha256 = 2;

struct SignOptions {
    int32_t hashSelector = kHashSelectorSha256;
    bool qualified = true;     // selects the card's key pair and the /Filter
    int32_t signatureSize = 0;  // bytes the container may take; 0: the engine's default gap
};

struct HashResult {
    std::vector<unsigned char> digest;       // over the signed byte ranges
    int32_t hashCode = 0;                    // the selector the engine used
    int64_t contentsOffset = 0;              // the "<" that opens the /Contents gap
    std::vector<unsigned char> preparedPdf;  // input + update, gap filled with "0"
};

} // namespace Tarvik
