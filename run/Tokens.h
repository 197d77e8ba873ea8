#pragma once
// The cards as the window's token list and "quillmark-cli tokens" show them.

#include <string>
#include <vector>

namespace Tarvik {
struct SlotEntry;
namespace qseal { namespace cms { class QsealClientSigner; } }
}

namespace Tarvik { namespace run {

// One entry per card found: the qualified certificate's common name and its serial number,
// "Erika Mustermann (0x1A2B)". slots receives the signer's slot list.
std::vector<std::string> TokenLabels(qseal::cms::QsealClientSigner& signer, std::vector<SlotEntry*>& slots);

// Why no card is listed, for a person: what is missing (the card module, its configuration
// file, the PKCS#11 module named there, a reader or the card), naming the configuration file
// used. Asked after a card list came back empty.
std::string MissingCardText();

}} // namespace Tarvik::run
