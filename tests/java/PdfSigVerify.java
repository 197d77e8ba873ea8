// Verifies every signature of the given PDFs the way Java signing tools do: PDFBox
// finds the signatures, BouncyCastle checks each CMS container over its /ByteRange.
// Prints one line per signature; exit 0 only when every file has at least one
// signature and all of them verify.

import java.io.File;
import java.nio.file.Files;
import java.security.Security;
import java.util.Collection;
import java.util.List;

import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.pdmodel.interactive.digitalsignature.PDSignature;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.SignerInformation;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoVerifierBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;

public class PdfSigVerify {
    public static void main(String[] args) {
        Security.addProvider(new BouncyCastleProvider());
        boolean allOk = args.length > 0;
        for (String name : args) {
            try {
                allOk &= verifyFile(name);
            } catch (Exception e) {
                System.out.println(name + ": ERROR " + e);
                allOk = false;
            }
        }
        System.exit(allOk ? 0 : 1);
    }

    static boolean verifyFile(String name) throws Exception {
        byte[] pdf = Files.readAllBytes(new File(name).toPath());
        try (PDDocument doc = PDDocument.load(pdf)) {
            List<PDSignature> sigs = doc.getSignatureDictionaries();
            if (sigs.isEmpty()) {
                System.out.println(name + ": no signature");
                return false;
            }
            boolean ok = true;
            int index = 0;
            for (PDSignature sig : sigs) {
                ++index;
                CMSSignedData cms = new CMSSignedData(new CMSProcessableByteArray(sig.getSignedContent(pdf)),
                                                      sig.getContents(pdf));
                Collection<SignerInformation> signers = cms.getSignerInfos().getSigners();
                if (signers.isEmpty()) {
                    System.out.println(name + " #" + index + ": FAILED no signer");
                    ok = false;
                }
                for (SignerInformation signer : signers) {
                    @SuppressWarnings("unchecked")
                    Collection<X509CertificateHolder> certs = cms.getCertificates().getMatches(signer.getSID());
                    boolean verified = !certs.isEmpty() && signer.verify(
                        new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(certs.iterator().next()));
                    System.out.println(name + " #" + index + " " + sig.getSubFilter() + ": "
                                       + (verified ? "VERIFIED" : "FAILED"));
                    ok &= verified;
                }
            }
            return ok;
        }
    }
}
