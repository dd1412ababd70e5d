/*
 * Builds a whole HTTP response in one string: a fixed XML opening, the repeated lists written
 * through one local helper, the closing tags, and the headers put in front last. The text depends
 * only on the line count, so equal counts give identical bytes.
 */
#pragma once

// A reply as the API host sends it, whose six grid lists and comments hold
// Lines values each (an "&amp;" in some of them), for the reading benchmarks.

#include <string>

inline std::string MakeReply(int Lines) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<quorv:reply xmlns:quorv=\"http://www.quorv.com/quorv\">"
                      "<Reply name=\"Connection\"><ErrorCode>0</ErrorCode>"
                      "<ErrorMessage>Connected</ErrorMessage></Reply>"
                      "<Reply name=\"T1G1\"><ErrorCode>0</ErrorCode><ErrorMessage></ErrorMessage>"
                      "<MyServiceHistory><RONumber>XF301274*9929</RONumber>"
                      "<DateOpened>2005-06-10</DateOpened><DateClosed>2005-06-12</DateClosed>"
                      "<Mileage>52811</Mileage>";
    // Values go in unescaped, so each must already be valid XML text. With Lines at 0 or less the
    // element is still written, but empty.
    auto list = [&](const char* Name, auto Value) {
        xml += "<";
        xml += Name;
        xml += ">";
        for (int i = 0; i < Lines; ++i)
            xml += "<V>" + Value(i) + "</V>";
        xml += "</";
        xml += Name;
        xml += ">";
    };
    list("SAN", [](int i) { return std::to_string(100 + i % 900); });
    list("TechNumber", [](int i) { return std::to_string(4000 + i % 5000); });
    // The code keeps five characters: i = 0 gives 010BZ, i = 89 gives 099BZ, and i = 90 starts
    // over.
    list("OpCode",
         [](int i) { return std::string("0").append(std::to_string(i % 90 + 10)) + "BZ"; });
    list("OpDescription", [](int i) {
        return i % 3 ? std::string("REPLACE FRONT BRAKE PADS &amp; ROTORS")
                     : std::string("OIL CHANGE");
    });
    list("PartsAmount", [](int i) { return std::to_string(i % 1000) + ".45"; });
    list("LaborAmount", [](int i) { return std::to_string(i % 300) + ".00"; });
    list("Comments", [](int i) {
        return "Customer states noise at " + std::to_string(i % 70) + " mph &amp; above";
    });
    xml += "</MyServiceHistory></Reply></quorv:reply>";
    // The size is taken once the closing tags are in, since content-length must count the whole
    // body and none of the headers.
    return "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\ncontent-length: " +
           std::to_string(xml.size()) + "\r\n\r\n" + xml;
}
