#pragma once
// The library log: one process-wide file written through theLog.
//   theLog << logError << "rawPdf: bad offset " << off << logEnd;

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace Tarvik {

class Logger {
public:
    explicit Logger(int32_t index);

    void open(const std::string& fileName, uint32_t maxLines, bool rotateExisting);
    void setEnabled(bool on);
    void setLineRotation(bool on, uint32_t maxLines);
    // Debug entries are written only when asked for (off by default).
    void setDebug(bool on);
    // At most this many rotated copies (NAME_*.log) are kept; the oldest go first. -1: all.
    void keepCopies(int32_t copies) { keptCopies = copies; }

    void error(const std::string& text);
    void message(const std::string& text);
    void debug(const std::string& text);

    // Writes out buffered debug entries (errors and messages go out at once).
    void flush();
    // Hands every entry (kind 0 error, 1 message, 2 debug) to sink instead of a file:
    // a process without a file system keeps its log this way.
    void setSink(void (*sink)(int kind, const std::string& text)) { this->sink = sink; }

    // Current (normalised) file name; for tests and diagnostics.
    std::string currentFileName() const { return fileName; }

    // Splits a name into base and extension ("log" or empty).
    static void splitName(const std::string& name, std::string& base, std::string& ext);
    static std::string normaliseName(const std::string& name);

private:
    void write(const std::string& text, int kind);
    void rotateLocked();
    void rotateAtOpen();
    void openTruncate();
    void openAppend();
    void pruneCopies();

    int32_t index;
    bool enabled = false;
    bool lineRotation = true;
    bool debugOutput = false;
    uint32_t maxLines = 10000;
    uint32_t lineCount = 0;
    std::string fileName;
    std::ofstream file;
    int32_t fileIndex = 0;
    int32_t level = 3;
    bool debugWanted = false;
    int32_t keptCopies = -1;
    void (*sink)(int, const std::string&) = nullptr;
    std::mutex lock;
};

// Registry of loggers; index 0 is created on demand, others never exist.
Logger* getLogger(int32_t index);

enum LogTag { logError, logMessage, logDebug, logEnd };

class LogStream {
public:
    LogStream& operator<<(LogTag tag);
    template <typename T>
    LogStream& operator<<(const T& value) {
        text << value;
        return *this;
    }
    int pendingKind() const { return kind; }

private:
    int kind = 0;
    std::ostringstream text;
};

// One per thread, so the card's thread and the run's thread build their entries apart.
extern thread_local LogStream theLog;

} // namespace Tarvik
