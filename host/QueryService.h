#pragma once

#include "RepairData.h"

#include <QByteArray>
#include <QString>

// What the host accepts as a log-in.
struct Credentials {
    QString Product = QStringLiteral("VQUNA97");
    QString Server = QStringLiteral("TEST1");
    QString Password = QStringLiteral("PLUME384");
};

// Answers one request document the way the API does. No sockets here.
class QueryService {
public:
    QueryService(Credentials credentials, RepairData data)
        : FCredentials(std::move(credentials)), FData(std::move(data)) {}

    // The whole HTTP reply to the request body; logFields gets what the log line says
    // about it (never the password).
    QByteArray Answer(const QByteArray& body, QString& logFields) const;

private:
    Credentials FCredentials;
    RepairData FData;
};

// Quotes a value for a log line, with control characters written as escapes.
QString LogValue(const QString& value);
