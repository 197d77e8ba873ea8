#pragma once
// The card process's side of a document reader: a confined helper process that reads a
// document from a descriptor and writes the prepared copy into another. The reader is
// started once and kept for the next document; one that crashes, runs out of memory or
// misses its deadline is killed and started afresh for the next.

#include "platform/Spawn.h"
#include "run/ReaderProtocol.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik { namespace run {

struct ReaderLimits {
    std::string program;            // the reader executable
    double deadlineSeconds = 120;   // per document
    size_t memoryBytes = size_t(4096) << 20;  // the reader's address space; 0: no limit
    bool convert = false;           // a reader that makes secure copies (the renderer's policy)
};

class DocumentReader {
public:
    enum Outcome { Answered, Stopped, Failed };

    explicit DocumentReader(ReaderLimits limits);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // Hands in (the document) and out (the prepared copy's file) to the reader and waits
    // for its answer, asking stop() every few milliseconds. Failed: why says what
    // happened to the reader (crashed, out of memory, too slow, not started).
    Outcome ask(const reader::Request& request, const std::vector<int>& fds, reader::Answer& answer,
                const std::function<bool()>& stop, std::string& why);

    // The reader process now, or -1.
    pid_t pid() const { return child.pid; }
    // The reader beside the running program.
    static std::string defaultProgram();

private:
    bool start(std::string& why);
    ReaderLimits limits;
    platform::Child child;
};

// Readers for several threads: each takes one for a document and gives it back, so a
// reader (a process) serves document after document and no two threads share one.
class ReaderPool {
public:
    explicit ReaderPool(ReaderLimits limits) : limits(std::move(limits)) {}
    std::unique_ptr<DocumentReader> take();
    void giveBack(std::unique_ptr<DocumentReader> reader);
    const ReaderLimits& readerLimits() const { return limits; }

private:
    ReaderLimits limits;
    std::mutex lock;
    std::vector<std::unique_ptr<DocumentReader>> idle;
};

}} // namespace Tarvik::run
