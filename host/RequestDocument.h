#pragma once

#include <QByteArray>
#include <QString>

// The request document a client posts: log-in values and the record it selects.
struct RequestDocument {
    QString Product;
    QString Server;
    QString Password;
    QString Object;
    QString Group;
    QString Id; // the number between the apostrophes of WITH ID EQ '...'

    // Parses and checks the document; on failure returns false with a one-line reason.
    static bool Parse(const QByteArray& body, RequestDocument& request, QString& error);
};
