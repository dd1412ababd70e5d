#pragma once

#include <QByteArray>
#include <QString>

// Collects one HTTP request from the bytes of a connection: the header block up to
// CR LF CR LF, then exactly content-length bytes of body.
class HttpRequestReader {
public:
    enum class State { NeedMore, Complete, Bad };

    static constexpr qsizetype MaxHeaderBlock = 64 * 1024;
    static constexpr qsizetype MaxRequest = 1024 * 1024;

    State Feed(const QByteArray& bytes);

    State Current() const { return FState; }
    bool Started() const { return !FBuffer.isEmpty() || FState != State::NeedMore; }
    const QString& Error() const { return FError; }
    const QByteArray& Body() const { return FBody; }

private:
    State Fail(const QString& reason);
    bool CheckRequestLine(const QByteArray& line);
    bool ParseHeaders(const QByteArray& block);

    State FState = State::NeedMore;
    QString FError;
    QByteArray FBuffer;
    QByteArray FBody;
    qsizetype FHeaderEnd = -1; // offset of the body in FBuffer once the header block is in
    qsizetype FContentLength = -1;
};
