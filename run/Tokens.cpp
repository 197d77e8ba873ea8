#include "run/Tokens.h"

#include "frontend/QsealClientSigner.h"
#include "support/Format.h"
#include "support/Messages.h"
#include "token/PKCS11.h"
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

std::string MissingCardText() {
    const acPKCS11::ModuleState state = acPKCS11::moduleState();
    if (!state.loaded)
        return fmt(tr("Das Kartenmodul %s ist nicht ladbar; die Installation ist unvollst\xC3\xA4ndig."), acPKCS11::moduleName());
    if (!state.reported) return tr("Es wurde keine Karte gefunden.");
    const QsealModuleStatus& s = state.status;
    switch (s.problem) {
    case QSEAL_NO_CONFIGURATION:
        return fmt(tr("Die Karte ist nicht eingerichtet: die Konfigurationsdatei \xE2\x80\x9E%s\xE2\x80\x9C fehlt "
                      "(module = PKCS#11-Modul des Lesers, pinentry = PIN-Abfrage)."),
                   s.config);
    case QSEAL_BAD_CONFIGURATION:
        return fmt(tr("Die Konfigurationsdatei \xE2\x80\x9E%s\xE2\x80\x9C nennt kein PKCS#11-Modul (module = ...) "
                      "oder keine PIN-Abfrage mit absolutem Pfad."),
                   s.config);
    case QSEAL_MODULE_MISSING:
        return fmt(tr("Das PKCS#11-Modul \xE2\x80\x9E%s\xE2\x80\x9C ist nicht ladbar (eingetragen in "
                      "\xE2\x80\x9E%s\xE2\x80\x9C); ist die Kartensoftware (etwa OpenSC) installiert?"),
                   s.module, s.config);
    default: break;
    }
    if (acPKCS11::readerCount() == 0)
        return fmt(tr("Es wurde kein Kartenleser gefunden (PKCS#11-Modul \xE2\x80\x9E%s\xE2\x80\x9C aus "
                      "\xE2\x80\x9E%s\xE2\x80\x9C)."),
                   s.module, s.config);
    return fmt(tr("Es wurde keine Karte gefunden: bitte die Karte in den Leser stecken (PKCS#11-Modul "
                  "\xE2\x80\x9E%s\xE2\x80\x9C aus \xE2\x80\x9E%s\xE2\x80\x9C)."),
               s.module, s.config);
}

}} // namespace Tarvik::run
