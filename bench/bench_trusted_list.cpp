// Reading a large trusted list and qualifying signers on it: a list of N services (default
// 5000, about the EU's lists together), each a CA of its own, the signer's CA the last one.
// Prints the list's size, the time to read and verify it, and the time per qualification.
#include "cms/Qualification.h"
#include "cms/TrustedList.h"

#include "cms/TrustedListMaker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int services = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (services < 1 || services > 20000) return 2;
    using Clock = std::chrono::steady_clock;
    const int64_t now = time(nullptr);
    testpki::Key listKey = testpki::ecKey(), caKey = testpki::ecKey(), holderKey = testpki::ecKey();
    testpki::Cert listCert = testpki::makeCert({"List Signer", -86400, 86400, false, {}, {}}, listKey.get(), nullptr, nullptr);
    std::vector<testpki::Cert> cas;
    tlmaker::ListSpec l;
    l.issued = now - 3600;
    l.nextUpdate = now + 86400;
    for (int i = 0; i < services; ++i) {
        cas.push_back(testpki::makeCert({"CA " + std::to_string(i), -86400 * 30, 86400 * 30, true, {}, {}}, caKey.get(),
                                        nullptr, nullptr));
        tlmaker::ServiceSpec s;
        s.identity = cas.back().get();
        s.states = {{"granted", now - 86400 * 10}};
        s.additional = {"ForeSignatures"};
        l.services.push_back(s);
    }
    testpki::Cert holder = testpki::makeCert(
        {"Holder", -3600, 86400, false, {}, {{"1.3.6.1.5.5.7.1.3", "DER:300A3008060604008E460101"}}}, holderKey.get(),
        cas.back().get(), caKey.get());
    std::string log;
    std::string xml = tlmaker::sign(tlmaker::listXml(l), listKey.get(), listCert.get(), &log);
    if (xml.empty()) {
        std::fprintf(stderr, "bench_trusted_list: xmlsec1 failed: %s\n", log.c_str());
        return 1;
    }
    auto t0 = Clock::now();
    Tarvik::tl::ReadResult r = Tarvik::tl::read(reinterpret_cast<const unsigned char*>(xml.data()), xml.size(),
                                                {tlmaker::certDer(listCert.get())}, now);
    auto t1 = Clock::now();
    if (!r.ok) {
        std::fprintf(stderr, "bench_trusted_list: %s\n", r.reason.c_str());
        return 1;
    }
    const int rounds = 200;
    std::string level;
    const std::vector<Tarvik::tl::List> lists{r.list};
    t1 = Clock::now();
    for (int i = 0; i < rounds; ++i) level = Tarvik::tl::qualify({holder.get(), cas.back().get()}, lists, now).level;
    auto t2 = Clock::now();
    std::printf("trusted list: %d services, %.1f MB; read and verified in %.0f ms; %.2f ms per qualification (%s)\n",
                services, xml.size() / 1e6, std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count() / rounds, level.c_str());
    return 0;
}
