#include "app/record/module/CupsJob.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct THttpClose {
    void operator()(http_t* Http) const { httpClose(Http); }
};
struct TIppDelete {
    void operator()(ipp_t* Ipp) const { ippDelete(Ipp); }
};
using THttp = std::unique_ptr<http_t, THttpClose>;
using TIpp = std::unique_ptr<ipp_t, TIppDelete>;

std::string LastError() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "no answer";
}

std::string ServerName() {
    const char* server = cupsServer();
    return server ? server : "";
}

std::string Text(ipp_t* Response, const char* Name) {
    ipp_attribute_t* attribute = ippFindAttribute(Response, Name, IPP_TAG_ZERO);
    const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return text ? text : "";
}

// The reasons and message of a printer or job, for an error: "paused: ...".
std::string Reasons(ipp_t* Response, const char* ReasonsName, const char* MessageName) {
    std::string text;
    if (ipp_attribute_t* reasons = ippFindAttribute(Response, ReasonsName, IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(reasons); ++i) {
            const char* reason = ippGetString(reasons, i, nullptr);
            if (!reason || std::string_view(reason) == "none")
                continue;
            text += text.empty() ? "" : ", ";
            text += reason;
        }
    const std::string message = Text(Response, MessageName);
    if (!message.empty())
        text += (text.empty() ? "" : ": ") + message;
    return text;
}

std::string PrinterUri(const std::string& Queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", Queue.c_str());
    return uri;
}

TIpp PrinterAttributes(http_t* Http, const std::string& Queue) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(Queue).c_str());
    static const char* const wanted[] = {"printer-state", "printer-state-reasons",
                                         "printer-state-message", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    TIpp response(cupsDoRequest(Http, request, "/"));
    if (response && cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        response.reset();
    return response;
}

TIpp JobAttributes(http_t* Http, int Job) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/jobs/%d", Job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    static const char* const wanted[] = {"job-state", "job-state-reasons",
                                         "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    TIpp response(cupsDoRequest(Http, request, "/"));
    if (response && cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        response.reset();
    return response;
}

// A printer that is stopped holds the job: an error all the same, since
// nothing will come out until someone starts it again.
bool PrinterStopped(http_t* Http, const std::string& Queue, std::string& Cause) {
    const TIpp printer = PrinterAttributes(Http, Queue);
    if (!printer || ippGetInteger(ippFindAttribute(printer.get(), "printer-state", IPP_TAG_ENUM),
                                  0) != IPP_PSTATE_STOPPED)
        return false;
    Cause = "the printer " + Queue + " is stopped";
    const std::string reasons =
        Reasons(printer.get(), "printer-state-reasons", "printer-state-message");
    if (!reasons.empty())
        Cause += " (" + reasons + ")";
    return true;
}

// Cancels Job at the server, so that nothing of it is printed.
void CancelJob(http_t* Http, int Job) {
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/jobs/%d", Job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(Http, request, "/"));
}

// A wait on the server is looked at every half second: it goes on until its
// deadline, unless the caller cancelled.
struct TWaitLimit {
    const std::atomic<bool>* Cancel = nullptr;
    std::chrono::steady_clock::time_point Until;

    bool Cancelled() const { return Cancel && Cancel->load(); }
    void Restart(int TimeoutMs) {
        Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    }
    static int GoOn(http_t* /*Http*/, void* Data) {
        const auto* limit = static_cast<const TWaitLimit*>(Data);
        return !limit->Cancelled() && std::chrono::steady_clock::now() < limit->Until;
    }
};

// Sends the PDF file at Path as the one document of Job; false when the
// server did not take it whole (or the wait was cancelled).
bool SendDocument(http_t* Http, const std::string& Queue, int Job, const std::string& Path,
                  const TWaitLimit& Limit) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = cupsStartDocument(Http, Queue.c_str(), Job, Path.c_str(), CUPS_FORMAT_PDF, 1) ==
                   HTTP_STATUS_CONTINUE;
    char buffer[65536];
    while (written && !Limit.Cancelled()) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            written = got == 0;
            break;
        }
        written = cupsWriteRequestData(Http, buffer, std::size_t(got)) == HTTP_STATUS_CONTINUE;
    }
    ::close(fd);
    if (!written || Limit.Cancelled()) {
        // Ending the request would hand a cut file to the printer: the
        // connection is dropped instead (and made again, so that the job
        // can be cancelled on it).
        httpReconnect2(Http, 5000, nullptr);
        return false;
    }
    return cupsFinishDocument(Http, Queue.c_str()) <= IPP_STATUS_OK_CONFLICTING;
}

} // namespace

bool SubmitPdfToCups(const std::string& Queue, const std::string& Path, const std::string& Title,
                     const TCupsOptions& Options, std::string& Error, int TimeoutMs, int WatchMs,
                     const std::atomic<bool>* Cancel) {
    const std::string server = ServerName();
    TWaitLimit limit{Cancel, {}};
    const auto cancelled = [&] {
        if (!limit.Cancelled())
            return false;
        Error = "Cancelled.";
        return true;
    };
    if (cancelled())
        return false;
    // With a cancel, the connect is tried in slices of half a second, so
    // that the cancel is seen.
    limit.Restart(TimeoutMs);
    const int slice = Cancel ? std::min(TimeoutMs, 500) : TimeoutMs;
    THttp http;
    for (;;) {
        int stop = 0;
        errno = 0;
        http.reset(httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                slice, &stop));
        if (http || errno != ETIMEDOUT || limit.Cancelled() ||
            std::chrono::steady_clock::now() >= limit.Until)
            break;
    }
    if (cancelled())
        return false;
    if (!http) {
        Error = "The print server " + server + " cannot be reached: " + LastError();
        return false;
    }
    // Each request gives up after TimeoutMs, or at once when cancelled.
    httpSetTimeout(http.get(), 0.5, &TWaitLimit::GoOn, &limit);
    limit.Restart(TimeoutMs);

    const TIpp printer = PrinterAttributes(http.get(), Queue);
    if (cancelled())
        return false;
    if (!printer) {
        Error = "The printer " + Queue + " cannot be asked (" + server + "): " + LastError();
        return false;
    }
    if (!ippGetBoolean(
            ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0)) {
        const std::string reasons =
            Reasons(printer.get(), "printer-state-reasons", "printer-state-message");
        Error = "The printer " + Queue + " refuses jobs" + (reasons.empty() ? "" : ": " + reasons) +
                ". Nothing was printed.";
        return false;
    }

    if (cancelled())
        return false;
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : Options)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    // The job is made first and its file sent after, so that a cancel
    // while the file goes out knows which job to cancel.
    limit.Restart(TimeoutMs);
    const int job = cupsCreateJob(http.get(), Queue.c_str(), Title.c_str(), count, options);
    cupsFreeOptions(count, options);
    bool sent = job > 0;
    if (sent && !limit.Cancelled())
        sent = SendDocument(http.get(), Queue, job, Path, limit);
    if (limit.Cancelled()) {
        if (job > 0) {
            limit.Cancel = nullptr;
            limit.Restart(TimeoutMs);
            CancelJob(http.get(), job);
        }
        Error = "Cancelled.";
        return false;
    }
    if (!sent) {
        const std::string cause = LastError();
        if (job > 0) {
            limit.Restart(TimeoutMs);
            CancelJob(http.get(), job);
        }
        Error = "The printer " + Queue + " did not take the job: " + cause;
        return false;
    }

    // The job is watched a little while: a printer that stops on it, or a
    // job it aborts, is seen now rather than never.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WatchMs);
    for (;;) {
        limit.Restart(TimeoutMs);
        std::string cause;
        if (PrinterStopped(http.get(), Queue, cause)) {
            Error = "Job " + std::to_string(job) + " waits: " + cause + ".";
            return false;
        }
        const TIpp attributes = JobAttributes(http.get(), job);
        if (!attributes) {
            Error = "Job " + std::to_string(job) + " on " + Queue +
                    " cannot be followed: " + LastError();
            return false;
        }
        const int state =
            ippGetInteger(ippFindAttribute(attributes.get(), "job-state", IPP_TAG_ENUM), 0);
        if (state == IPP_JSTATE_COMPLETED)
            return true;
        if (state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_CANCELED ||
            state == IPP_JSTATE_ABORTED) {
            const std::string reasons =
                Reasons(attributes.get(), "job-state-reasons", "job-printer-state-message");
            Error = "Job " + std::to_string(job) + " on " + Queue + " was " +
                    (state == IPP_JSTATE_STOPPED    ? "stopped"
                     : state == IPP_JSTATE_CANCELED ? "cancelled"
                                                    : "aborted") +
                    (reasons.empty() ? "" : ": " + reasons) + ".";
            return false;
        }
        // Pending or printing: a real printer may take minutes; the job is
        // the server's now.
        if (std::chrono::steady_clock::now() >= until)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (limit.Cancelled()) {
            limit.Cancel = nullptr;
            limit.Restart(TimeoutMs);
            CancelJob(http.get(), job);
            Error = "Cancelled.";
            return false;
        }
    }
}
