#include "app/record/module/CupsJob.h"

#include <cups/cups.h>
#include <cups/ipp.h>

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

} // namespace

bool SubmitPdfToCups(const std::string& Queue, const std::string& Path, const std::string& Title,
                     const TCupsOptions& Options, std::string& Error, int TimeoutMs, int WatchMs) {
    const std::string server = ServerName();
    int cancel = 0;
    THttp http(httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            TimeoutMs, &cancel));
    if (!http) {
        Error = "The print server " + server + " cannot be reached: " + LastError();
        return false;
    }
    // Without a callback a request that waits longer than this gives up.
    httpSetTimeout(http.get(), TimeoutMs / 1000.0, nullptr, nullptr);

    const TIpp printer = PrinterAttributes(http.get(), Queue);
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

    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : Options)
        count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    const int job =
        cupsPrintFile2(http.get(), Queue.c_str(), Path.c_str(), Title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (job <= 0) {
        Error = "The printer " + Queue + " did not take the job: " + LastError();
        return false;
    }

    // The job is watched a little while: a printer that stops on it, or a
    // job it aborts, is seen now rather than never.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WatchMs);
    for (;;) {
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
    }
}
