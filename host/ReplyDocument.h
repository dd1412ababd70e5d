#pragma once

#include <QByteArray>
#include <QString>

struct RepairOrder;

// Builds the HTTP reply and its reply document. Every element the client reads has a plain
// start tag; only the Reply elements carry an attribute, its value in double quotes. The
// declaration and the root use apostrophes so that no other double-quoted text comes first.
class ReplyDocument {
public:
    static constexpr int BadRequestCode = 400;
    static constexpr int BusyCode = 503;

    void AddReply(const QString& attribute, const QString& value, int errorCode,
                  const QString& errorMessage);
    void AddRecord(const QString& objectName, const RepairOrder& order);

    QByteArray Document() const;
    // The whole HTTP reply: status line, headers, then the document.
    QByteArray HttpReply(int status) const;

    static QByteArray BadRequest(int status, const QString& reason);
    // & < > as entities; a double quote too inside an attribute value.
    static QByteArray Escape(const QString& text, bool inAttribute = false);

private:
    QByteArray FContent;
};
