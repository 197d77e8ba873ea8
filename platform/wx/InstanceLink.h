#pragma once
// The link between a running workbench and a second start of it: the running one
// listens on a socket of its own user; a second start hands it its files there
// (NUL-separated absolute paths) and ends.

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik { namespace platform {

// $XDG_RUNTIME_DIR/quillmark.socket, else a private folder of the user in /tmp.
std::string InstanceSocketPath();

// Delivers the paths (made absolute; entries beginning "--" are the start's options and go
// as they stand) to the workbench listening at socketPath, trying for
// up to waitMs while it may still be starting; false when none listens.
bool ForwardToRunningInstance(const std::string& socketPath, const std::vector<std::string>& paths, int waitMs = 3000);

class InstanceListener {
public:
    // received is called on the listener's own thread with each start's paths (maybe none).
    InstanceListener(std::string socketPath, std::function<void(std::vector<std::string>)> received);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    bool listening() const { return m_socket >= 0; }

private:
    void serve();

    std::string m_path;
    std::function<void(std::vector<std::string>)> m_received;
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}} // namespace Tarvik::platform
