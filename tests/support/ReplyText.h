#pragma once

// Replies as the API host sends them, for tests that script a host.

#include <string>
#include <vector>

namespace ReplyText {

// The request document's last line: a scripted host reads up to it.
inline const std::string RequestEnd = "</quorv:Request>\r\n";

// The HTTP reply head and the reply document around Body.
inline std::string Http(const std::string& Body) {
    const std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n"
                            "<quorv:reply xmlns:quorv='http://www.quorv.com/quorv'>\r\n" +
                            Body + "</quorv:reply>";
    return "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\ncontent-length: " +
           std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// A Reply element for "Connection" or a group.
inline std::string Reply(const std::string& Name, const std::string& Code,
                         const std::string& Message, const std::string& Content = {}) {
    return "<Reply name=\"" + Name + "\"><ErrorCode>" + Code + "</ErrorCode><ErrorMessage>" +
           Message + "</ErrorMessage>" + Content + "</Reply>\r\n";
}

inline std::string List(const std::string& Name, const std::vector<std::string>& Values) {
    std::string list = "<" + Name + ">";
    for (const std::string& v : Values)
        list += "<V>" + v + "</V>";
    return list + "</" + Name + ">";
}

// A whole good reply: connection and group passed, record with Content.
inline std::string Record(const std::string& Content, const std::string& Group = "T1G1",
                          const std::string& Object = "MyServiceHistory") {
    return Http(Reply("Connection", "0", "") +
                Reply(Group, "0", "", "<" + Object + ">" + Content + "</" + Object + ">"));
}

} // namespace ReplyText
