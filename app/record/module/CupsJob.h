#pragma once

// A print job handed to CUPS ourselves, so that its answer is seen: Qt's
// printer hands its file over and drops what the server says.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

using TCupsOptions = std::vector<std::pair<std::string, std::string>>;

// Sends the PDF file at Path to the CUPS queue Queue (of the server that
// CUPS_SERVER or the client configuration names) as one job titled Title,
// then watches it for up to WatchMs: a queue that refuses jobs, a server that
// is gone or does not answer, a stopped printer and a job that is stopped,
// cancelled or aborted are each false with Error naming the cause. No wait on
// the server lasts longer than TimeoutMs. Cancel set (from another thread)
// ends any wait within half a second: before the job is sent nothing is sent;
// after, the job is cancelled at the server. False then, with
// "Cancelled." as Error.
bool SubmitPdfToCups(const std::string& Queue, const std::string& Path, const std::string& Title,
                     const TCupsOptions& Options, std::string& Error, int TimeoutMs = 20000,
                     int WatchMs = 3000, const std::atomic<bool>* Cancel = nullptr);
