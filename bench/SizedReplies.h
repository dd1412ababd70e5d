#pragma once

// The exchange benchmarks' traffic: a request that names the size of the
// reply it wants, and replies of the three measured sizes, each a whole
// document that ends in the end tag.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace SizedReplies {

inline constexpr std::string_view EndTag = "</quorv:reply>";
inline constexpr std::string_view RequestEnd = "</request>";

inline std::string Request(std::size_t ReplySize) {
    return "POST /api HTTP/1.1\r\nX-Reply-Size: " + std::to_string(ReplySize) +
           "\r\n\r\n<request/>" + std::string(RequestEnd);
}

inline std::string MakeReply(std::size_t Size) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<quorv:reply>";
    std::string reply = head;
    reply.append(Size - head.size() - EndTag.size(), 'x');
    reply.append(EndTag);
    return reply;
}

// The reply of the size the request asks for (1 KB, 1 MB or 16 MB), or null.
inline const std::string* Pick(const std::string& Request) {
    static const std::vector<std::string> replies = {MakeReply(std::size_t(1) << 10),
                                                     MakeReply(std::size_t(1) << 20),
                                                     MakeReply(std::size_t(16) << 20)};
    const auto at = Request.find("X-Reply-Size: ");
    const std::size_t size = at == std::string::npos ? 0 : std::stoul(Request.substr(at + 14));
    for (const auto& reply : replies)
        if (reply.size() == size)
            return &reply;
    return nullptr;
}

// Appends a piece the peer clients received to Reply; true once Reply holds
// the end tag (looked for only where the piece can have completed it).
inline bool AppendPiece(std::string& Reply, const char* Piece, std::size_t Size) {
    const std::size_t from =
        Reply.size() > EndTag.size() - 1 ? Reply.size() - (EndTag.size() - 1) : 0;
    Reply.append(Piece, Size);
    return std::string_view(Reply).find(EndTag, from) != std::string_view::npos;
}

// The sizes and units of an exchange figure: ->Apply(SizedReplies::Sizes).
inline void Sizes(benchmark::internal::Benchmark* B) {
    B->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace SizedReplies
