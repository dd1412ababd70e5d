#pragma once

#include <stdexcept>
#include <string>

// The toolkit's general exception, carrying a message text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
    std::string Message() const { return what(); }
};
