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

}} // namespace Tarvik::run
