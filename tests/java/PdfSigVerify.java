// Verifies every signature of the given PDFs the way Java signing tools do: PDFBox
// finds the signatures, BouncyCastle checks each CMS container over its /ByteRange, and
// each document timestamp's token (its signer and its imprint of the ranges).
// Prints one line per signature; exit 0 only when every file has at least one
// signature and all of them verify.

import java.io.File;
import java.nio.file.Files;
import java.security.MessageDigest;
import java.security.Security;
import java.util.Arrays;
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
import org.bouncycastle.tsp.TimeStampToken;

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
                if ("ETSI.RFC3161".equals(sig.getSubFilter())) {
                    boolean verified = verifyDocumentTimestamp(sig.getContents(pdf), sig.getSignedContent(pdf));
                    System.out.println(name + " #" + index + " ETSI.RFC3161: " + (verified ? "VERIFIED" : "FAILED"));
                    ok &= verified;
                    continue;
                }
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

    // The token's signature by the certificate it names, and its imprint over the ranges.
    static boolean verifyDocumentTimestamp(byte[] contents, byte[] signed) throws Exception {
        TimeStampToken token = new TimeStampToken(new CMSSignedData(contents));
        @SuppressWarnings("unchecked")
        Collection<X509CertificateHolder> certs = token.getCertificates().getMatches(token.getSID());
        if (certs.isEmpty()) return false;
        token.validate(new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(certs.iterator().next()));
        MessageDigest md = MessageDigest.getInstance(token.getTimeStampInfo().getMessageImprintAlgOID().getId());
        return Arrays.equals(md.digest(signed), token.getTimeStampInfo().getMessageImprintDigest());
    }
}
