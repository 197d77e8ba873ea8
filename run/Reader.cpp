#include "run/Reader.h"

#include "platform/Platform.h"
#include "support/Log.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace Tarvik { namespace run {

namespace {
// How often a waiting run looks for a stop.
constexpr int kSliceMs = 20;
} // namespace

DocumentReader::DocumentReader(ReaderLimits l) : limits(std::move(l)) {}

DocumentReader::~DocumentReader() {
    // Closing the socket ends a waiting reader; one still busy is killed.
    if (child.pid > 0) platform::killChild(child);
}

std::string DocumentReader::defaultProgram() { return platform::executableDir() + "/quillmark-reader"; }

bool DocumentReader::start(std::string& why) {
    if (child.pid > 0) return true;
    std::vector<std::string> args;
    if (limits.memoryBytes > 0) args = {"--memory", std::to_string(limits.memoryBytes)};
    if (limits.convert) args.push_back("--convert");
    child = platform::spawnChild(limits.program, args);
    if (child.pid <= 0) {
        why = "the document reader " + limits.program + " cannot be started";
        return false;
    }
    return true;
}

DocumentReader::Outcome DocumentReader::ask(const reader::Request& request, const std::vector<int>& fds,
                                            reader::Answer& answer, const std::function<bool()>& stop,
                                            std::string& why) {
    if (!start(why)) return Failed;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(limits.deadlineSeconds * 1000));
    auto failed = [&](const std::string& what) {
        why = what;
        platform::killChild(child);
        return Failed;
    };
    if (!platform::sendMessage(child.socket, reader::encode(request), fds)) {
        // A reader that ended since its last document: started afresh once.
        platform::killChild(child);
        if (!start(why) || !platform::sendMessage(child.socket, reader::encode(request), fds))
            return failed("the document reader does not take the document");
    }
    for (;;) {
        if (stop && stop()) {
            platform::killChild(child);
            return Stopped;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return failed("the document reader took longer than " + std::to_string(limits.deadlineSeconds) + " s");
        std::string msg;
        std::vector<int> got;
        const int r = platform::receiveMessage(child.socket, msg, got, kSliceMs);
        for (int fd : got) ::close(fd);
        if (r == 0) continue;
        if (r > 0 && reader::decode(msg, answer)) return Answered;
        // The reader is gone: say how it ended.
        const pid_t pid = child.pid;
        const int status = platform::reapChild(child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == reader::kExitOutOfMemory)
            why = "the document reader ran out of memory";
        else if (WIFEXITED(status) && WEXITSTATUS(status) == reader::kExitUnconfined)
            why = "the document reader could not confine itself";
        else if (WIFSIGNALED(status))
            why = "the document reader " + std::to_string(pid) + " died of signal " + std::to_string(WTERMSIG(status));
        else
            why = "the document reader gave no answer";
        return Failed;
    }
}

std::unique_ptr<DocumentReader> ReaderPool::take() {
    std::lock_guard<std::mutex> g(lock);
    if (idle.empty()) return std::make_unique<DocumentReader>(limits);
    std::unique_ptr<DocumentReader> r = std::move(idle.back());
    idle.pop_back();
    return r;
}

void ReaderPool::giveBack(std::unique_ptr<DocumentReader> reader) {
    std::lock_guard<std::mutex> g(lock);
    idle.push_back(std::move(reader));
}

}} // namespace Tarvik::run
