#pragma once
// Where the PIN comes from: a pinentry program or an owner-only PIN file.

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstddef>
#include <string>

namespace qsealp11 {

// Holds a PIN only for the duration of one login; wiped on destruction.
class PinBuffer {
public:
    static constexpr size_t kCapacity = 256;
    PinBuffer() = default;
    ~PinBuffer() { wipe(); }
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;

    void wipe();
    bool append(char c);
    unsigned char* data() { return bytes; }
    size_t size() const { return len; }

private:
    unsigned char bytes[kCapacity] = {};
    size_t len = 0;
};

// CKR_OK with the PIN in pin; CKR_FUNCTION_CANCELED when the holder cancels;
// CKR_GENERAL_ERROR when the source cannot be used.
CK_RV readPinFile(const std::string& path, PinBuffer& pin);
CK_RV askPinentry(const std::string& program, const std::string& description, PinBuffer& pin);

// One line (without its newline) of a pinentry's answer to GETPIN: data lines fill pin;
// OK, ERR or a PIN too long end the answer with its outcome in rv. True while more
// lines are to come.
bool takeGetpinLine(const char* line, size_t len, PinBuffer& pin, CK_RV& rv);

} // namespace qsealp11
