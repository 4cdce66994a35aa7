#pragma once

#include <stdexcept>

// A guide that cannot be turned into a channel list; what() says why.
class GuideError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
