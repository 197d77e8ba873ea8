// A slow link on one machine: listens on a unix socket, connects each client to the target
// socket, and hands every chunk on in each direction half the round trip later, so requests
// in flight overlap as on a network. Counts the p11-kit RPC messages the client sends (one
// byte of handshake, then frames of a 12-byte header: code, options length, body length).
//
//   delay_relay LISTEN TARGET RTT_MS [COUNT_FILE]
//
// COUNT_FILE gets one line per closed connection: "messages N". Ends on SIGTERM or SIGINT.

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds g_oneWay{0};
std::string g_countFile;
std::mutex g_countLock;

bool fillAddress(sockaddr_un& a, const char* path) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof a.sun_path) return false;
    std::strcpy(a.sun_path, path);
    return true;
}

// Counts complete frames in the client's byte stream.
struct FrameCounter {
    uint64_t frames = 0;
    bool handshake = true;
    unsigned char header[12];
    size_t headerHave = 0;
    uint64_t skip = 0;
    bool lost = false;  // not p11-kit's framing: counting stops
    void feed(const unsigned char* p, size_t n) {
        while (n > 0 && !lost) {
            if (handshake) {
                handshake = false;
                ++p;
                --n;
                continue;
            }
            if (skip > 0) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(skip, n));
                skip -= take;
                p += take;
                n -= take;
                if (skip == 0) ++frames;
                continue;
            }
            const size_t take = std::min(n, sizeof header - headerHave);
            std::memcpy(header + headerHave, p, take);
            headerHave += take;
            p += take;
            n -= take;
            if (headerHave < sizeof header) continue;
            headerHave = 0;
            auto be = [&](size_t at) {
                return (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) | (uint32_t(header[at + 2]) << 8) |
                       uint32_t(header[at + 3]);
            };
            skip = uint64_t(be(4)) + be(8);
            if (skip > (64u << 20)) lost = true;
            if (skip == 0) ++frames;
        }
    }
};

// One direction: a reader takes chunks as they come, a writer hands each on when it is due.
class Pipe {
public:
    Pipe(int from, int to, FrameCounter* counter) : from(from), to(to), counter(counter) {}
    void run() {
        std::thread writer([this] { writeLoop(); });
        std::vector<unsigned char> buf(65536);
        for (;;) {
            const ssize_t n = read(from, buf.data(), buf.size());
            if (n <= 0) break;
            if (counter) counter->feed(buf.data(), static_cast<size_t>(n));
            std::lock_guard<std::mutex> g(lock);
            queue.push_back({Clock::now() + g_oneWay, std::vector<unsigned char>(buf.begin(), buf.begin() + n)});
            changed.notify_one();
        }
        {
            std::lock_guard<std::mutex> g(lock);
            ended = true;
            changed.notify_one();
        }
        writer.join();
        shutdown(to, SHUT_WR);
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::vector<unsigned char> bytes;
    };
    void writeLoop() {
        for (;;) {
            Chunk c;
            {
                std::unique_lock<std::mutex> g(lock);
                changed.wait(g, [this] { return ended || !queue.empty(); });
                if (queue.empty()) return;
                c = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::sleep_until(c.due);
            size_t done = 0;
            while (done < c.bytes.size()) {
                const ssize_t w = write(to, c.bytes.data() + done, c.bytes.size() - done);
                if (w <= 0) {
                    shutdown(from, SHUT_RD);
                    return;
                }
                done += static_cast<size_t>(w);
            }
        }
    }
    int from, to;
    FrameCounter* counter;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chunk> queue;
    bool ended = false;
};

void serve(int client, std::string target) {
    sockaddr_un a;
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || !fillAddress(a, target.c_str()) || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (server >= 0) close(server);
        close(client);
        return;
    }
    FrameCounter counter;
    Pipe up(client, server, &counter), down(server, client, nullptr);
    std::thread back([&] { down.run(); });
    up.run();
    back.join();
    close(server);
    close(client);
    if (!g_countFile.empty()) {
        std::lock_guard<std::mutex> g(g_countLock);
        if (FILE* f = std::fopen(g_countFile.c_str(), "a")) {
            std::fprintf(f, "messages %llu\n", static_cast<unsigned long long>(counter.frames));
            std::fclose(f);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // The link's delay should be the one asked for, not that plus the scheduler's on a busy
    // machine: real-time priority where the relay may have it (its threads inherit it).
    sched_param rt{};
    rt.sched_priority = 1;
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0;
    if (argc < 4) {
        std::fprintf(stderr, "usage: delay_relay LISTEN TARGET RTT_MS [COUNT_FILE]\n");
        return 2;
    }
    g_oneWay = std::chrono::microseconds(static_cast<long>(std::atof(argv[3]) * 500.0));
    if (argc > 4) g_countFile = argv[4];
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_un a;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(argv[1]);
    if (listener < 0 || !fillAddress(a, argv[1]) || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    std::printf("listening on %s%s\n", argv[1], realTime ? "" : " (no real-time priority: delays may be longer)");
    std::fflush(stdout);
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::thread(serve, client, std::string(argv[2])).detach();
    }
    return 0;
}
