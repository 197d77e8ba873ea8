#include "run/Reader.h"

#include "platform/Platform.h"
#include "support/Format.h"
#include "support/Log.h"
#include "support/Messages.h"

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
    // The reader assembles texts of the report: it speaks the run's language.
    args.push_back("--language");
    args.push_back(messageLanguage());
    child = platform::spawnChild(limits.program, args);
    if (child.pid <= 0) {
        why = fmt(tr("der Leseprozess %s startet nicht"), limits.program.c_str());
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
            return failed(tr("der Leseprozess nimmt das Dokument nicht an"));
    }
    for (;;) {
        if (stop && stop()) {
            platform::killChild(child);
            return Stopped;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return failed(fmt(tr("der Leseprozess brauchte l\xC3\xA4nger als %g s"), limits.deadlineSeconds));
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
            why = tr("dem Leseprozess ging der Speicher aus");
        else if (WIFEXITED(status) && WEXITSTATUS(status) == reader::kExitUnconfined)
            why = tr("der Leseprozess konnte sich nicht abschotten");
        else if (WIFSIGNALED(status))
            why = fmt(tr("der Leseprozess %d endete durch Signal %d"), static_cast<int>(pid), WTERMSIG(status));
        else
            why = tr("der Leseprozess gab keine Antwort");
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
