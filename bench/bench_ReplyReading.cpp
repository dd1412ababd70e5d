// Reading a whole reply (checks, single values, every value of the six grid
// lists and the comments) by plain text search, beside pugixml parsing the same
// reply and pulling out the same values.

#include "app/exchange/QueryDocuments.h"
#include "bench/SampleReply.h"
#include "net/THTTPControl.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

bool ReplyPasses(pugi::xml_node Root, const char* AttributeValue) {
    for (pugi::xml_node reply : Root.children("Reply"))
        if (std::string_view(reply.attribute("name").value()) == AttributeValue)
            return std::string_view(reply.child_value("ErrorCode")) == "0";
    return true;
}

// Like ours, the values are taken as pieces of the text they were read in
// (pugixml's values lie in the buffer it parsed in place).
TReplyReading ReadWithPugixml(const std::shared_ptr<std::string>& Holder) {
    std::string& Reply = *Holder;
    TReplyReading reading;
    const std::size_t body = Reply.find("\r\n\r\n") + 4;
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(Reply.data() + body, Reply.size() - body))
        return reading;
    const pugi::xml_node root = doc.child("quorv:reply");
    if (!ReplyPasses(root, "Connection") || !ReplyPasses(root, "T1G1"))
        return reading;
    const pugi::xml_node record =
        root.find_child_by_attribute("Reply", "name", "T1G1").child("MyServiceHistory");
    reading.RepairNumber = record.child_value("RONumber");
    reading.DateOpened = THTTPControl::IsoDateToMdy(record.child_value("DateOpened"));
    reading.DateClosed = THTTPControl::IsoDateToMdy(record.child_value("DateClosed"));
    reading.Mileage = record.child_value("Mileage");
    static const char* const lists[DetailGridColumns] = {
        "SAN", "TechNumber", "OpCode", "OpDescription", "PartsAmount", "LaborAmount"};
    const auto piece = [&](const char* Value) {
        TTextPiece p;
        p.Start = std::uint32_t(Value - Reply.data());
        p.Length = std::uint32_t(std::strlen(Value));
        return p;
    };
    std::array<std::vector<TTextPiece>, DetailGridColumns> columns;
    for (int col = 0; col < DetailGridColumns; ++col) {
        std::vector<TTextPiece>& values = columns[std::size_t(col)];
        for (pugi::xml_node v : record.child(lists[col]).children("V")) {
            if (col > 0 && values.size() > columns[0].size())
                break;
            values.push_back(piece(v.child_value()));
        }
    }
    reading.GridRows = GridRowsOf(columns, {Holder});
    std::vector<TTextPiece> comments;
    for (pugi::xml_node v : record.child("Comments").children("V"))
        comments.push_back(piece(v.child_value()));
    reading.Comments = TTextList(TTextTable(1, {Holder}, std::move(comments)));
    return reading;
}

const std::string& ReplyOf(int Lines) {
    static std::map<int, std::string> replies;
    auto [at, made] = replies.try_emplace(Lines);
    if (made) {
        at->second = MakeReply(Lines);
        // Both readers must see the same values, or the comparison means nothing.
        const TReplyReading ours = ReadReply(at->second, "T1G1", "MyServiceHistory");
        const TReplyReading peer = ReadWithPugixml(std::make_shared<std::string>(at->second));
        if (ours.Outcome != roValuesRead || ours.GridRows != peer.GridRows ||
            ours.Comments != peer.Comments || ours.RepairNumber != peer.RepairNumber ||
            ours.DateOpened != peer.DateOpened || ours.DateClosed != peer.DateClosed ||
            ours.Mileage != peer.Mileage || ours.GridRows.size() != std::size_t(Lines) + 1) {
            std::fprintf(stderr, "readers disagree on a reply of %d lines\n", Lines);
            std::abort();
        }
    }
    return at->second;
}

void BM_ReadReply(benchmark::State& State) {
    const std::string& reply = ReplyOf(int(State.range(0)));
    // Its capacity is kept, as a window's PacketText would keep it; the
    // reading shares it while it lives.
    const auto packetText = std::make_shared<std::string>();
    for (auto _ : State) {
        *packetText = reply;
        TReplyReading reading = ReadReply(TSharedText(packetText), "T1G1", "MyServiceHistory");
        benchmark::DoNotOptimize(reading);
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(reply.size()));
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_Pugixml(benchmark::State& State) {
    const std::string& reply = ReplyOf(int(State.range(0)));
    const auto packetText = std::make_shared<std::string>();
    for (auto _ : State) {
        *packetText = reply;
        TReplyReading reading = ReadWithPugixml(packetText);
        benchmark::DoNotOptimize(reading);
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(reply.size()));
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

// The fastest repetition, for the scale of ReadReply/100000 to /1000: the
// large reply streams some 20 MB per reading through memory, the small one
// stays in the core's cache, so a neighbour that shares the memory slows only
// the large one and the median of their ratio wanders with the load. The
// fastest repetition of each is the one least disturbed.
double Fastest(const std::vector<double>& Times) {
    return Times.empty() ? 0 : *std::min_element(Times.begin(), Times.end());
}

} // namespace

BENCHMARK(BM_ReadReply)
    ->Name("ReadReply/ours")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml)
    ->Name("ReadReply/peer")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Both readers build the same large result on every iteration; keep freed
    // memory in the process so the loop measures reading, not page faults.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
