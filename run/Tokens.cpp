#include "run/Tokens.h"

#include "frontend/QsealClientSigner.h"
#include "token/X509Holder.h"

namespace Tarvik { namespace run {

std::vector<std::string> TokenLabels(qseal::cms::QsealClientSigner& signer, std::vector<SlotEntry*>& slots) {
    slots.clear();
    signer.GetSlots(slots);
    std::vector<std::string> labels;
    for (size_t i = 0; i < slots.size(); ++i) {
        X509Holder cert;
        cert.reset(signer.GetCertificate(static_cast<int32_t>(i)));
        labels.push_back(cert.commonName() + " (" + cert.serialHex() + ")");
    }
    return labels;
}

}} // namespace Tarvik::run
