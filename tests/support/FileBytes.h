#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a file; "<missing>" when it cannot be read.
QByteArray FileBytes(const QString& Path);
// Makes the file hold exactly these bytes (a failed test when it cannot).
void PutFileBytes(const QString& Path, const QByteArray& Bytes);
