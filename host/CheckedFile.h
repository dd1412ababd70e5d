#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// A file the host reads at start, opened once, checked on that descriptor and
// read from it: something other than a regular file (a FIFO would hold the
// start up, /dev/zero would fill the memory) or a file larger than MaxBytes is
// refused at once. Status is the descriptor's fstat. Qt resource paths
// (":/...") are read as they are. False with a one-line reason that starts
// with Option.
bool ReadCheckedFile(const QString& Option, const QString& FileName, qint64 MaxBytes,
                     QByteArray& Bytes, QString& Error, struct stat* Status = nullptr);
