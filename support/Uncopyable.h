#pragma once

namespace Tarvik {

// Base for owners of handles and buffers that must never be duplicated.
class Uncopyable {
public:
    Uncopyable() = default;
    virtual ~Uncopyable() = default;
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};

} // namespace Tarvik
