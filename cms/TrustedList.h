#pragma once
// Trusted lists (ETSI TS 119 612): a member state's list of trust services, or the EU's
// list of lists. The reader takes bytes (it opens no file, so it can run confined),
// bounds every size and count, verifies the list's XML signature with xmlsec against
// the certificates it must be signed with, and refuses an expired list.

#include "cms/Der.h"

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik {
namespace tl {

// The URIs the lists use (TS 119 612, clause 5 and annex D).
constexpr const char* kTypeCaQc = "http://uri.etsi.org/TrstSvc/Svctype/CA/QC";
constexpr const char* kTypeQtst = "http://uri.etsi.org/TrstSvc/Svctype/TSA/QTST";
constexpr const char* kStatusPrefix = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/";
constexpr const char* kSvcInfoExtPrefix = "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/";
constexpr const char* kListOfListsType = "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUlistofthelists";

// How a service is known: its certificate, its subject key identifier, its name.
struct DigitalIdentity {
    Bytes certificate;  // DER
    std::shared_ptr<X509> parsed;  // the certificate, read once (null when it does not read)
    unsigned long subjectHash = 0;  // OpenSSL's hash of its subject, to find it quickly
    Bytes ski;
    std::string subjectName;
};

// A CriteriaList of a Qualifications extension.
struct Criteria {
    enum class Assert { All, AtLeastOne, None };
    Assert assert = Assert::All;
    // KeyUsage: each the bits ("nonRepudiation") with the value they must have.
    std::vector<std::vector<std::pair<std::string, bool>>> keyUsages;
    // PolicySet: each the policy OIDs a certificate must all carry.
    std::vector<std::vector<std::string>> policySets;
    // ExtendedKeyUsage (otherCriteriaList): the purposes a certificate must all carry.
    std::vector<std::vector<std::string>> extendedKeyUsages;
    // CertSubjectDNAttribute (otherCriteriaList): the attribute types the subject must all carry.
    std::vector<std::vector<std::string>> subjectAttributes;
    std::vector<Criteria> nested;
    // A criterion the reader does not know: the list never matches (and never excludes).
    bool unknown = false;
};

struct QualificationElement {
    std::vector<std::string> qualifiers;  // the URIs' last part: "QCWithQSCD", "NotQualified" …
    Criteria criteria;
};

// A service as it was from `since` on: the current information or one history instance.
struct ServiceState {
    std::string type;
    std::string name;
    std::string status;  // the status URI's last part: "granted", "withdrawn" …
    int64_t since = 0;
    std::vector<DigitalIdentity> identities;
    std::vector<QualificationElement> qualifications;
    std::vector<std::string> additionalInformation;  // URIs' last parts: "ForeSignatures" …
    // A critical extension the reader does not know: the state may not be relied on.
    bool unknownCritical = false;
};

struct Service {
    std::string provider;  // the trust service provider's name
    ServiceState current;
    std::vector<ServiceState> history;
    // The state in force at t (the newest that began at or before t), or null.
    const ServiceState* at(int64_t t) const;
};

// A list of lists' pointer to another list.
struct Pointer {
    std::string location;
    std::string territory;
    std::string type;
    std::vector<Bytes> signers;  // the certificates the list must be signed with (DER)
    // The location's last part when it is a plain file name ("DE.xml"), to look for the list
    // beside the list of lists; empty otherwise.
    std::string fileName() const;
};

struct List {
    std::string type;
    std::string territory;
    uint64_t sequence = 0;
    int64_t issued = 0;
    int64_t nextUpdate = 0;  // 0: no next update given (a closed list)
    std::vector<Service> services;
    std::vector<Pointer> pointers;
    bool listOfLists() const { return type == kListOfListsType; }
};

struct ReadResult {
    bool ok = false;
    std::string reason;  // German, for a person: why the list is refused
    List list;
};

// Limits of what one list may hold; far above the EU's lists.
constexpr size_t kMaxListBytes = 64u << 20;
constexpr size_t kMaxElements = 2000000;
constexpr size_t kMaxServices = 20000;
constexpr size_t kMaxHistory = 256;
constexpr size_t kMaxIdentities = 64;
constexpr size_t kMaxPointers = 512;
constexpr size_t kMaxSigners = 32;
constexpr size_t kMaxCriteriaDepth = 8;
constexpr size_t kMaxTextBytes = 1u << 20;

// Sets up libxml2 and xmlsec once for the process (read does it too). A confined process
// calls it before it gives up opening files, so OpenSSL still reads its configuration;
// set up later, it goes on without one.
bool initialise();

// Reads a list and verifies its signature against one of signers (DER certificates);
// `now` decides whether it has expired. Nothing of a refused list is returned.
ReadResult read(const unsigned char* data, size_t size, const std::vector<Bytes>& signers, int64_t now);

// Seconds since 1970 UTC of an xsd:dateTime ("2016-06-30T22:00:00Z", with fractions and
// offsets); false for anything else.
bool parseDateTime(const std::string& text, int64_t& out);

} // namespace tl
} // namespace Tarvik
