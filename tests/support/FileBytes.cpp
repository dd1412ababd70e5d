/*
 * Reads and writes whole files for tests in binary mode, so line endings pass through unchanged in
 * both directions.
 */
#include "tests/support/FileBytes.h"

#include <QFile>
#include <QtTest>

QByteArray FileBytes(const QString& Path) {
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

void PutFileBytes(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(Bytes), Bytes.size());
}
