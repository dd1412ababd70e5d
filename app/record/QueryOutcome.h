#pragma once

// The record: what the query window shows after one query cycle, with the
// number asked for, the host and the time. Every output (text, JSON, CSV,
// clipboard, print, PDF) is made from it, never from a window.

#include "app/exchange/QueryDocuments.h"
#include "toolkit/TTextTable.h"

#include <cstdint>
#include <optional>
#include <string>

struct QueryOutcome {
    std::string Number;         // the number asked for (empty when no query was sent)
    std::string Host;           // the host it was asked of
    std::int64_t QueryTime = 0; // when it was sent, ms since the epoch (0: no query sent)
    std::string RepairNumber;
    std::string DateOpened;
    std::string DateClosed;
    std::string Mileage;
    // Every grid row below the header, six cells each, and the comment lines:
    // pieces of the texts the window shows, not copies of them.
    TTextTable Rows{DetailGridColumns};
    TTextList Comments;
    std::string Timing; // as the Timing field holds it (empty when no exchange ran)
    bool Tls = false;   // the request went over a TLS connection
    struct Box {
        std::string Caption;
        std::string Text;
    };
    std::optional<Box> Message; // the message box of the cycle, if one came up
    std::string Cause;          // the cause the box led with; empty for none
};
