#pragma once

// A text that several views show at once: the decoded reply is kept once,
// immutable, and the grid, the comments and the packet viewer refer to it
// instead of holding copies of it.

#include <memory>
#include <string>

using TSharedText = std::shared_ptr<const std::string>;

inline TSharedText MakeSharedText(std::string Text) {
    return std::make_shared<const std::string>(std::move(Text));
}
