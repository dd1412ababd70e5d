/*
 * Reads a whole file into memory through one descriptor, so the type and size checks apply to the
 * very file whose bytes are returned, even if its path is replaced meanwhile.
 */
#include "CheckedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool ReadCheckedFile(const QString& Option, const QString& FileName, qint64 MaxBytes,
                     QByteArray& Bytes, QString& Error, struct stat* Status) {
    // Returns false so that a check can report and leave in one statement; the errno text is built
    // before Closer's close can change errno.
    const auto fail = [&](const QString& Why) {
        Error = QStringLiteral("%1: cannot read '%2': %3").arg(Option, FileName, Why);
        return false;
    };
    // This branch applies no MaxBytes and leaves Status unwritten.
    if (FileName.startsWith(QLatin1String(":/"))) {
        QFile resource(FileName);
        if (!resource.open(QIODevice::ReadOnly))
            return fail(resource.errorString());
        Bytes = resource.readAll();
        return true;
    }
    // Not blocking: a FIFO opens at once, and is then refused.
    const int fd = ::open(QFile::encodeName(FileName).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(status.st_mode))
        return fail(QStringLiteral("it is a directory"));
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("it is not a regular file"));
    // The shift rounds down: a limit of 1572864 bytes is shown as 1 MiB.
    const QString tooLarge = QStringLiteral("it is larger than %1 MiB").arg(MaxBytes >> 20);
    if (status.st_size > MaxBytes)
        return fail(tooLarge);
    // Earlier failures leave the caller's Bytes untouched; a failure in the loop leaves a partial
    // read there.
    Bytes.clear();
    Bytes.reserve(qsizetype(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (got == 0)
            break;
        // The file may have grown since it was checked.
        if (Bytes.size() + got > MaxBytes)
            return fail(tooLarge);
        Bytes.append(buffer, qsizetype(got));
    }
    // Set only on success; st_size predates the reading and may differ from Bytes.size().
    if (Status)
        *Status = status;
    return true;
}
