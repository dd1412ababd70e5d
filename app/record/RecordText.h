#pragma once

// The record as text and as JSON, as query mode prints them and "Copy Record"
// copies them.

#include "app/record/QueryOutcome.h"

#include <cstddef>
#include <functional>
#include <string>

// Spill, when given, is handed the text made so far whenever it has grown
// past OutputSpillBytes (by at most one row or line), and empties it: the
// whole output is never held at once.
using OutputSpill = std::function<void(std::string& Text)>;
inline constexpr std::size_t OutputSpillBytes = 64 << 10;
std::string QueryOutcomeText(const QueryOutcome& Outcome, const OutputSpill& Spill = {});
// {"RepairNumber": s, "DateOpened": s, "DateClosed": s, "Mileage": s,
//  "Rows": [[six strings], ...], "Comments": [s, ...], "Timing": n,
//  "TLS": b, "Message": null or {"Caption": s, "Text": s}, "Cause": null or s}
std::string QueryOutcomeJson(const QueryOutcome& Outcome, const OutputSpill& Spill = {});
