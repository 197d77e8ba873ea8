#pragma once
// Checks of a signed copy with independent validators: poppler's pdfsig (through an
// NSS database that trusts the demo root), qpdf, OpenSSL's CMS verification over
// the bytes the /ByteRange names, and PDFBox with BouncyCastle as Java tools check.

#include "common/DemoToken.h"
#include "common/Process.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testutil {

inline std::string corpusDir() {
    if (const char* c = std::getenv("QUILL_CORPUS")) return c;
    return QUILL_SOURCE_DIR "/../shared/corpus";
}

// True when the corpus is there; otherwise says, visibly, what goes untested.
inline bool corpusPresent(const std::string& what) {
    if (std::ifstream(corpusDir() + "/README.md").good()) return true;
    std::printf("[ NOTICE ] corpus not found at %s: %s not tested\n", corpusDir().c_str(), what.c_str());
    std::fflush(stdout);
    return false;
}

// The corpus files that must sign, and those that must be refused.
inline const std::vector<std::string>& corpusToSign() {
    static const std::vector<std::string> files = {
        "gs_invoice.pdf",     "qpdf_objstm.pdf",        "qpdf_linearized.pdf", "cairo_invoice.pdf",
        "form_fields.pdf",    "deep_pagetree.pdf",      "incremental_update.pdf",
        "signed_once.pdf",    "signed_podofo_objstm.pdf"};
    return files;
}
inline const std::vector<std::string>& corpusToRefuse() {
    static const std::vector<std::string> files = {"enc_aes256.pdf", "damaged_truncated.pdf"};
    return files;
}

struct ByteRange {
    bool found = false;
    size_t a = 0, b = 0, c = 0, d = 0;
};

// The last /ByteRange of the file (the newest signature).
inline ByteRange lastByteRange(const std::string& pdf) {
    ByteRange r;
    size_t at = pdf.rfind("/ByteRange");
    if (at == std::string::npos) return r;
    unsigned long long v[4];
    if (std::sscanf(pdf.c_str() + at, "/ByteRange [ %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3]) != 4 &&
        std::sscanf(pdf.c_str() + at, "/ByteRange[ %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3]) != 4)
        return r;
    r.a = v[0]; r.b = v[1]; r.c = v[2]; r.d = v[3];
    r.found = true;
    return r;
}

// Empty when the ranges cover everything but the "<...>" gap.
inline std::string checkCoverage(const std::string& pdf, const ByteRange& r) {
    if (!r.found) return "no /ByteRange";
    if (r.a != 0) return "first range does not start at 0";
    if (r.c + r.d != pdf.size()) return "second range does not end at the end of the file";
    if (r.b >= pdf.size() || pdf[r.b] != '<') return "gap does not start with <";
    if (r.c == 0 || r.c > pdf.size() || pdf[r.c - 1] != '>') return "gap does not end with >";
    return "";
}

// The DER in the gap, without the "0" padding (length taken from its header).
inline std::vector<unsigned char> gapDer(const std::string& pdf, const ByteRange& r) {
    std::vector<unsigned char> der;
    for (size_t i = r.b + 1; i + 1 < r.c - 1; i += 2) {
        unsigned v = 0;
        if (std::sscanf(pdf.c_str() + i, "%2x", &v) != 1) break;
        der.push_back(static_cast<unsigned char>(v));
    }
    if (der.size() < 4 || der[0] != 0x30) return {};
    size_t len = 0, hdr = 2;
    if (der[1] < 0x80) len = der[1];
    else {
        size_t n = der[1] & 0x7f;
        if (n == 0 || n > 4 || der.size() < 2 + n) return {};
        for (size_t i = 0; i < n; ++i) len = (len << 8) | der[2 + i];
        hdr = 2 + n;
    }
    if (hdr + len > der.size()) return {};
    der.resize(hdr + len);
    return der;
}

class Validators {
public:
    // trustedRoot: PEM of the root the NSS database is to trust.
    explicit Validators(const std::string& trustedRoot) {
        nss = "sql:" + tmp.path();
        ProcessResult r = runProcess({"certutil", "-N", "-d", nss, "--empty-password"});
        ProcessResult a = runProcess({"certutil", "-A", "-d", nss, "-n", "demo-root", "-t", "CT,C,C", "-i", trustedRoot});
        ready = r.status == 0 && a.status == 0;
        setupLog = r.output + a.output;
    }
    bool ok() const { return ready; }
    const std::string& log() const { return setupLog; }

    // pdfsig: every signature valid, and the newest one's certificate trusted.
    std::string pdfsig(const std::string& file, size_t expectedSignatures) {
        ProcessResult r = runProcess({"pdfsig", "-nssdir", nss, file});
        size_t valid = 0, pos = 0;
        while ((pos = r.output.find("Signature Validation: Signature is Valid.", pos)) != std::string::npos) {
            ++valid;
            ++pos;
        }
        if (valid != expectedSignatures)
            return "pdfsig: " + std::to_string(valid) + " valid of " + std::to_string(expectedSignatures) + "\n" + r.output;
        // pdfsig lists the newest signature first.
        size_t first = r.output.find("Certificate Validation:");
        if (first == std::string::npos || r.output.compare(first, 47, "Certificate Validation: Certificate is Trusted.") != 0)
            return "pdfsig: newest certificate not trusted\n" + r.output;
        return "";
    }

    // PDFBox and BouncyCastle: every signature of the file verifies over its ranges.
    static std::string java(const std::string& file) {
        ProcessResult r = runProcess({"java", "-cp", QUILL_JAVA_CP, "PdfSigVerify", file});
        return r.status == 0 ? "" : "PDFBox/BouncyCastle: " + std::to_string(r.status) + "\n" + r.output;
    }

    // All four: pdfsig, qpdf, OpenSSL and the Java verifier.
    std::string all(const std::string& file, size_t expectedSignatures, const std::string& caFile) {
        std::string why;
        for (const std::string& w : {pdfsig(file, expectedSignatures), qpdf(file), cms(file, caFile), java(file)})
            if (!w.empty()) why += w + "\n";
        return why;
    }

    std::string qpdf(const std::string& file) {
        ProcessResult r = runProcess({"qpdf", "--check", file});
        return r.status == 0 ? "" : "qpdf --check: " + std::to_string(r.status) + "\n" + r.output;
    }

    // OpenSSL verifies the container over the ranges against the given CA chain.
    std::string cms(const std::string& file, const std::string& caFile) {
        const std::string pdf = slurp(file);
        ByteRange r = lastByteRange(pdf);
        std::string why = checkCoverage(pdf, r);
        if (!why.empty()) return why;
        std::vector<unsigned char> der = gapDer(pdf, r);
        if (der.empty()) return "no container in the gap";
        spit(tmp / "content.bin", pdf.substr(r.a, r.b) + pdf.substr(r.c, r.d));
        spit(tmp / "sig.der", std::string(der.begin(), der.end()));
        ProcessResult v = runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", tmp / "sig.der",
                                      "-content", tmp / "content.bin", "-CAfile", caFile, "-purpose", "any", "-out",
                                      "/dev/null"});
        return v.status == 0 ? "" : "openssl cms -verify failed\n" + v.output;
    }

private:
    TempDir tmp;
    std::string nss;
    bool ready = false;
    std::string setupLog;
};

// A demo card and validators that trust its root, made once for a test suite.
template <class Base>
class WithDemoCard : public Base {
protected:
    static void SetUpTestSuite() {
        card = new DemoToken();
        validators = new Validators(card->certPath("root"));
    }
    static void TearDownTestSuite() {
        delete validators;
        delete card;
        validators = nullptr;
        card = nullptr;
    }
    // Inside SetUp: fails the test when the card or the validators could not be made.
    static void expectReady() {
        ASSERT_TRUE(card->ok()) << card->log();
        ASSERT_TRUE(validators->ok()) << validators->log();
    }

    static inline DemoToken* card = nullptr;
    static inline Validators* validators = nullptr;
};

} // namespace testutil
