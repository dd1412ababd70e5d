#pragma once

// A print job handed to CUPS ourselves, so that its answer is seen: Qt's
// printer hands its file over and drops what the server says.

#include <string>
#include <utility>
#include <vector>

using TCupsOptions = std::vector<std::pair<std::string, std::string>>;

// Sends the PDF file at Path to the CUPS queue Queue (of the server that
// CUPS_SERVER or the client configuration names) as one job titled Title,
// then watches it for up to WatchMs: a queue that refuses jobs, a server that
// is gone or does not answer, a stopped printer and a job that is stopped,
// cancelled or aborted are each false with Error naming the cause. No wait on
// the server lasts longer than TimeoutMs.
bool SubmitPdfToCups(const std::string& Queue, const std::string& Path, const std::string& Title,
                     const TCupsOptions& Options, std::string& Error, int TimeoutMs = 20000,
                     int WatchMs = 3000);
